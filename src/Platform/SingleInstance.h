#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

// One running copy per user: an exclusive lock file in the runtime folder. The first copy
// listens on a local socket beside it; a later copy sends it "reopen" and is told to quit.
class SingleInstance
{
public:
    // name: the lock and socket base name (the bundle identifier by default).
    explicit SingleInstance(std::string name = {}, std::string folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process holds the lock; onReopen then runs on the main thread for
    // every "reopen" a later copy sends. False when another copy holds it: "reopen" has been
    // sent to that copy (as far as it answers) and this process should quit.
    bool acquire(std::function<void()> onReopen);

    std::string lockPath() const;
    std::string socketPath() const;

private:
    void sendReopen() const;

    std::string m_name;
    std::string m_folder;
    int m_lockFd = -1;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onReopen;
};
