/*
 * Saves and loads two kinds of receiver records, past sessions and typed addresses, in one store
 * file. Each operation opens the store, converts between a record struct and a generic row with
 * toRow and fromRow, and does its writing inside a transaction. setup hands both kinds and the
 * migration step to ensureSchema, so it belongs before the other calls. A store that cannot be
 * opened is logged and gives false, an empty list or nullopt.
 */
#include "Toolbox/HistoryStore.h"

#include "Platform/Log.h"
#include "Platform/SystemInfo.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>

namespace {

// The column order here is also the order of the values in toRow and of the indexes in fromRow;
// change all three together. The address is the key, so an address has one row in each table.
ObjectStore::RecordKind makeKind(const char* table)
{
    using C = ObjectStore::ColumnType;
    return ObjectStore::RecordKind{
        table,
        {{"timeInterval", C::Real, true}, {"deviceName", C::Text, false}, {"deviceIp", C::Text, true}},
        "deviceIp"};
}

double toDouble(const ObjectStore::Value& v)
{
    if (auto* d = std::get_if<double>(&v))
        return *d;
    // A time held as an integer is accepted too; text or any other value counts as 0.
    if (auto* n = std::get_if<int64_t>(&v))
        return static_cast<double>(*n);
    return 0.0;
}

std::string toText(const ObjectStore::Value& v)
{
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    return {};
}

template <typename Record> Record fromRow(const ObjectStore::Row& row)
{
    Record r;
    // A row of any other width yields a default record: time 0 and empty strings.
    if (row.size() == 3) {
        r.timeInterval = toDouble(row[0]);
        r.deviceName = toText(row[1]);
        r.deviceIp = toText(row[2]);
    }
    return r;
}

template <typename Record> ObjectStore::Row toRow(const Record& r)
{
    return {r.timeInterval, r.deviceName, r.deviceIp};
}

} // namespace

const ObjectStore::RecordKind& HistoryStore::historyKind()
{
    static const auto kind = makeKind("HistoryDeviceList");
    return kind;
}

const ObjectStore::RecordKind& HistoryStore::connectByIpKind()
{
    static const auto kind = makeKind("ConnectByIpDeviceList");
    return kind;
}

std::string HistoryStore::defaultPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + "/.local/share";
    const QString folder = base + "/" + QString::fromStdString(SystemInfo::bundleIdentifier());
    QDir().mkpath(folder);
    // Set after mkpath, since the folder must exist by then; only its owner may list, change or
    // enter it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return (folder + "/default.sqlite").toStdString();
}

std::unique_ptr<ObjectStore> HistoryStore::open(const std::string& path)
{
    std::string error;
    // An empty path selects the default file; any other path is used as given, and its folder is
    // not created here.
    auto store = ObjectStore::open(path.empty() ? defaultPath() : path, &error);
    if (!store)
        VLOG_ERROR("history store cannot open: {}", error);
    return store;
}

bool HistoryStore::setup(const std::string& path)
{
    auto store = open(path);
    if (!store)
        return false;
    return store->ensureSchema(kSchemaVersion, {connectByIpKind(), historyKind()},
                               [](ObjectStore& s, int oldVersion) {
                                   VLOG_INFO("数据结构会自动迁移");
                                   // Coming from version 0, the typed-address times are all set to
                                   // 0, so those rows rank as the oldest until they are stored
                                   // again with a real time.
                                   if (oldVersion == 0)
                                       return s.updateAll(connectByIpKind(), "timeInterval", 0.0);
                                   return true;
                               });
}

bool HistoryStore::insertOrUpdate(const std::string& path, const HistoryDeviceList& record)
{
    auto store = open(path);
    return store && store->transaction([&] { return store->upsert(historyKind(), toRow(record)); });
}

std::vector<HistoryDeviceList> HistoryStore::selectAll(const std::string& path)
{
    std::vector<HistoryDeviceList> out;
    if (auto store = open(path))
        for (const auto& row : store->all(historyKind()))
            out.push_back(fromRow<HistoryDeviceList>(row));
    return out;
}

std::optional<HistoryDeviceList> HistoryStore::selectByIp(const std::string& path, const std::string& ip)
{
    if (ip.empty())
        return std::nullopt;
    auto store = open(path);
    if (!store)
        return std::nullopt;
    auto row = store->find(historyKind(), ip);
    if (!row)
        return std::nullopt;
    return fromRow<HistoryDeviceList>(*row);
}

bool HistoryStore::insertOrUpdateConnectByIp(const std::string& path, const ConnectByIpDeviceList& record)
{
    auto store = open(path);
    return store && store->transaction([&] { return store->upsert(connectByIpKind(), toRow(record)); });
}

bool HistoryStore::deleteConnectByIp(const std::string& path, const std::string& ip)
{
    auto store = open(path);
    return store && store->transaction([&] {
        // Removing an address that is not stored counts as success.
        if (!store->find(connectByIpKind(), ip))
            return true;
        return store->remove(connectByIpKind(), ip);
    });
}

std::vector<ConnectByIpDeviceList> HistoryStore::selectAllConnectByIp(const std::string& path,
                                                                      bool newestFirst)
{
    std::vector<ConnectByIpDeviceList> out;
    if (auto store = open(path))
        for (const auto& row : store->all(connectByIpKind(), newestFirst ? "timeInterval" : "", true))
            out.push_back(fromRow<ConnectByIpDeviceList>(row));
    return out;
}

bool HistoryStore::addConnectByIpAtMostFive(const std::string& path, const ConnectByIpDeviceList& record)
{
    auto store = open(path);
    if (!store)
        return false;
    return store->transaction([&] {
        const auto& kind = connectByIpKind();
        // A known address is updated in place and cannot raise the count, so nothing is evicted
        // for it.
        const bool known = store->find(kind, record.deviceIp).has_value();
        if (!known) {
            // Newest first; the last is the oldest (ties: the lowest address goes last).
            auto rows = store->all(kind, "timeInterval", true);
            // Room for one is made before the insert: rows with times 50, 40, 30, 20 and 10 lose
            // the one at 10, and the new record makes five again. Seven rows would lose three. A
            // failed removal ends the work before the insert.
            while (rows.size() >= 5) {
                const auto oldest = fromRow<ConnectByIpDeviceList>(rows.back());
                if (!store->remove(kind, oldest.deviceIp))
                    return false;
                rows.pop_back();
            }
        }
        return store->upsert(kind, toRow(record));
    });
}
