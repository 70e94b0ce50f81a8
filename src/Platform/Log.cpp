/*
 * Passes log lines from the calling threads to one writer thread that owns the file output.
 * write() numbers a line and puts it in queue_, or in held_ while there is no sink; run() takes
 * the whole queue as a batch, writes it without the lock and then publishes the last number
 * written. flush() and error lines wait on that number. start() creates the sink and the thread,
 * stop() drains the queue and joins, and one mutex guards the shared state.
 */
#include "Platform/Log.h"

#include "Platform/RollingFileSink.h"
#include "Platform/SystemInfo.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <thread>
#include <unistd.h>

namespace Log {
namespace {

constexpr std::chrono::seconds kRollPeriod(86400);
constexpr size_t kMaxFiles = 7;
// Limits the memory used before start(): once this many lines are held, further ones are dropped
// and the oldest stay.
constexpr size_t kMaxHeldLines = 10000;

// Owns copies of its strings, because the caller's message may be gone when the writer thread gets
// to it. Time and thread id are those of the logging call.
struct Line
{
    spdlog::level::level_enum level;
    std::string file;
    std::string function;
    int line;
    std::string message;
    spdlog::log_clock::time_point time;
    size_t threadId;
    uint64_t sequence;
};

// "src/Vorlix/AppDelegate.cpp" is written as "Vorlix/AppDelegate".
std::string sourceName(const char* path)
{
    std::string p = path ? path : "";
    // Takes the last match, so "/home/src/app/src/Platform/Log.cpp" becomes "Platform/Log".
    // "/tests/" is tried only when "/src/" does not occur.
    for (const char* root : {"/src/", "/tests/"}) {
        const auto at = p.rfind(root);
        if (at != std::string::npos) {
            p = p.substr(at + std::char_traits<char>::length(root));
            break;
        }
    }
    const auto slash = p.rfind('/');
    const auto dot = p.rfind('.');
    // Only a dot after the last slash starts an extension; one in a folder name, as in "a.b/main",
    // stays.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        p.resize(dot);
    return p;
}

spdlog::level::level_enum toSpdlog(Level level)
{
    switch (level) {
    case Level::Error:
        return spdlog::level::err;
    case Level::Warning:
        return spdlog::level::warn;
    case Level::Info:
        return spdlog::level::info;
    case Level::Debug:
        return spdlog::level::debug;
    case Level::Verbose:
        break;
    }
    return spdlog::level::trace;
}

// One writer thread takes the lines in order; an error waits until it (and everything before
// it) has reached the file.
class Logger
{
public:
    void start(const std::string& folder)
    {
        std::string dir = folder.empty() ? SystemInfo::cacheFolder() : folder;
        std::unique_lock lock(mutex_);
        // A second start() while logging runs changes nothing, even with another folder.
        if (sink_)
            return;
        if (dir.empty()) {
            std::fprintf(stderr, "log: no usable cache folder; file logging is off\n");
            held_.clear();
            return;
        }
        sink_ =
            std::make_shared<RollingFileSink>(dir, SystemInfo::bundleIdentifier(), kRollPeriod, kMaxFiles);
        sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "[%Y-%m-%d %H:%M:%S.%e] [%t] [%l] [%g] [%!] [Line %#] %v"));
        stopping_ = false;
        // Held lines already have their numbers, all lower than those given from now on, so
        // queueing them first keeps the order.
        for (auto& l : held_)
            queue_.push_back(std::move(l));
        held_.clear();
        writer_ = std::thread([this] { run(); });
        // The exit handler is registered once per process, although start() may run again after a
        // stop().
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] { Log::stop(); });
        }
        wake_.notify_all();
    }

    void stop()
    {
        std::thread writer;
        {
            std::lock_guard lock(mutex_);
            if (!sink_)
                return;
            stopping_ = true;
            // Moving the thread out under the lock leaves writer_ not joinable, which also tells
            // flush() not to wait.
            writer = std::move(writer_);
        }
        wake_.notify_all();
        // The join must happen without the lock: run() needs mutex_ to drain the queue and leave.
        if (writer.joinable())
            writer.join();
        std::lock_guard lock(mutex_);
        sink_.reset();
    }

    void flush()
    {
        std::unique_lock lock(mutex_);
        if (!sink_)
            return;
        // The number of the newest line so far: after three lines nextSequence_ is 4 and the
        // target 3. With nothing logged it is 0 and already reached.
        const uint64_t target = nextSequence_ - 1;
        written_.wait(lock, [&] { return !sink_ || writtenSequence_ >= target || !writer_.joinable(); });
    }

    std::string currentFilePath()
    {
        std::shared_ptr<RollingFileSink> sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        return sink ? sink->currentFilePath() : std::string();
    }

    void write(Level level, const char* file, const char* function, int line, std::string_view message)
    {
        if (level == Level::Verbose)
            return; // verbose is off
        Line l{toSpdlog(level),      sourceName(file),         function ? function : "",         line,
               std::string(message), spdlog::log_clock::now(), spdlog::details::os::thread_id(), 0};
        std::unique_lock lock(mutex_);
        // Numbering and queueing share one lock, so queue order is number order and a single
        // writtenSequence_ covers all earlier lines.
        l.sequence = nextSequence_++;
        if (!sink_) {
            if (held_.size() < kMaxHeldLines)
                held_.push_back(std::move(l));
            return;
        }
        const uint64_t mine = l.sequence;
        queue_.push_back(std::move(l));
        wake_.notify_one();
        // An error logged on the writer thread itself must not wait, as only that thread can
        // advance writtenSequence_. A stop() also ends the wait.
        if (level == Level::Error && std::this_thread::get_id() != writerId_)
            written_.wait(lock, [&] { return writtenSequence_ >= mine || stopping_; });
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        writerId_ = std::this_thread::get_id();
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            // Leaves only with an empty queue, so lines queued before stop() are still written.
            if (queue_.empty() && stopping_)
                break;
            std::deque<Line> batch;
            batch.swap(queue_);
            auto sink = sink_;
            // The file is written without the lock, so other threads can go on queueing lines
            // meanwhile.
            lock.unlock();
            uint64_t last = 0;
            for (const Line& l : batch) {
                spdlog::details::log_msg msg(l.time,
                                             spdlog::source_loc{l.file.c_str(), l.line, l.function.c_str()},
                                             "", l.level, l.message);
                // log_msg fills in the current thread, which is the writer; this puts back the
                // thread that logged the line.
                msg.thread_id = l.threadId;
                sink->log(msg);
                last = l.sequence;
            }
            sink->flush();
            lock.lock();
            writtenSequence_ = std::max(writtenSequence_, last);
            written_.notify_all();
        }
        writerId_ = {};
        written_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<Line> queue_;
    std::deque<Line> held_;
    std::shared_ptr<RollingFileSink> sink_;
    std::thread writer_;
    std::thread::id writerId_;
    bool stopping_ = false;
    uint64_t nextSequence_ = 1;
    uint64_t writtenSequence_ = 0;
};

Logger& logger()
{
    static Logger* instance = new Logger; // usable from destructors that run at exit
    return *instance;
}

} // namespace

void start(const std::string& folder)
{
    logger().start(folder);
}

void stop()
{
    logger().stop();
}

void flush()
{
    logger().flush();
}

std::string currentFilePath()
{
    return logger().currentFilePath();
}

void write(Level level, const char* file, const char* function, int line, std::string_view message)
{
    logger().write(level, file, function, line, message);
}

void console(std::string_view message)
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t = {};
    localtime_r(&seconds, &t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    // The precision bounds the output because a string_view need not end in a zero byte. Seconds
    // and milliseconds come from one clock reading, so they belong together.
    std::fprintf(stderr, "%s.%03d vorlix[%d:%zu] %.*s\n", stamp, static_cast<int>(ms % 1000),
                 static_cast<int>(getpid()), spdlog::details::os::thread_id(),
                 static_cast<int>(message.size()), message.data());
}

} // namespace Log
