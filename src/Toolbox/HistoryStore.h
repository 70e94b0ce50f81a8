#pragma once

#include "Platform/ObjectStore.h"
#include "Toolbox/ConnectByIpDeviceList.h"
#include "Toolbox/HistoryDeviceList.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The two stored receiver kinds in the default store. Every call opens the store on the
// calling thread, as each thread keeps its own view; SQLite serialises the writers.
class HistoryStore
{
public:
    HistoryStore() = delete;
    static constexpr int kSchemaVersion = 1;

    static const ObjectStore::RecordKind& historyKind();
    static const ObjectStore::RecordKind& connectByIpKind();
    // The default store file: the given path, else <XDG data folder>/<bundle id>/default.sqlite.
    static std::string defaultPath();
    static std::unique_ptr<ObjectStore> open(const std::string& path);

    // Schema version 1; from version 0 the stored typed-address times are cleared.
    static bool setup(const std::string& path);

    static bool insertOrUpdate(const std::string& path, const HistoryDeviceList& record);
    static std::vector<HistoryDeviceList> selectAll(const std::string& path);
    static std::optional<HistoryDeviceList> selectByIp(const std::string& path, const std::string& ip);
    static bool insertOrUpdateConnectByIp(const std::string& path, const ConnectByIpDeviceList& record);
    static bool deleteConnectByIp(const std::string& path, const std::string& ip);
    static std::vector<ConnectByIpDeviceList> selectAllConnectByIp(const std::string& path, bool newestFirst);
    // Read, decide, delete the oldest and insert, in one transaction.
    static bool addConnectByIpAtMostFive(const std::string& path, const ConnectByIpDeviceList& record);
};
