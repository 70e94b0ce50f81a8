#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <vector>

// An spdlog sink that writes into dated files in one folder: a new file once the current one
// is older than the roll period, at most maxFiles files kept (the oldest go first, also files
// left by earlier runs), and the file reopened when it was deleted under us.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    RollingFileSink(std::string folder, std::string prefix, std::chrono::seconds rollPeriod, size_t maxFiles,
                    Clock clock = {});
    ~RollingFileSink() override;

    std::string currentFilePath();
    // The log files of this prefix in the folder, oldest first.
    std::vector<std::string> logFiles();
    // The file name for a creation time ("<prefix>-YYYY-MM-DD--HH-MM-SS-mmm.log", UTC).
    static std::string fileNameFor(const std::string& prefix, std::chrono::system_clock::time_point created);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    bool ensureOpen(std::chrono::system_clock::time_point now);
    bool openNewFile(std::chrono::system_clock::time_point now);
    bool reuseOrOpen(std::chrono::system_clock::time_point now);
    void prune(size_t keep);
    void closeFile();
    std::vector<std::string> listFilesLocked();
    bool parseCreated(const std::string& name, std::chrono::system_clock::time_point* created) const;
    bool folderUsable();

    const std::string folder_;
    const std::string prefix_;
    const std::chrono::seconds rollPeriod_;
    const size_t maxFiles_;
    Clock clock_;
    int fd_ = -1;
    std::string path_;
    std::chrono::system_clock::time_point created_;
    bool reportedFailure_ = false;
};
