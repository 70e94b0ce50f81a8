/*
 * Lets one copy per lock path run and passes reopen requests to it. acquire() decides by a
 * non-blocking flock(): the winner keeps the descriptor open as its claim and listens on a local
 * socket, while a loser calls sendReopen() and gets false. The lock alone decides ownership; the
 * socket only carries the request. Both copies must derive the same paths, so they need the same
 * name and folder.
 */
#include "Platform/SingleInstance.h"

#include "Platform/Log.h"
#include "Platform/SystemInfo.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kSendTimeoutMs = 2000;
constexpr size_t kMaxSocketPath = 100; // sun_path holds 108 bytes
const QByteArray kReopen = "reopen\n";
} // namespace

SingleInstance::SingleInstance(std::string name, std::string folder)
    : m_name(name.empty() ? SystemInfo::bundleIdentifier() : std::move(name)),
      m_folder(folder.empty() ? SystemInfo::runtimeFolder() : std::move(folder))
{}

SingleInstance::~SingleInstance()
{
    // The server is closed while the lock is still held, so a new copy cannot set up its socket at
    // the same path and then lose it to this cleanup.
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

std::string SingleInstance::lockPath() const
{
    return m_folder + "/" + m_name + ".lock";
}

std::string SingleInstance::socketPath() const
{
    std::string path = m_folder + "/" + m_name + ".socket";
    // A path of 99 characters is used as it is; one of 100 goes to the folder under /tmp.
    if (path.size() < kMaxSocketPath)
        return path;
    // Socket addresses are short: a deep runtime folder gets its socket in a private folder
    // under /tmp, named after the lock it belongs to.
    const std::string folder = "/tmp/vorlix-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return path;
    struct stat st = {};
    // An existing folder counts only if it is a real folder, owned by this user and closed to
    // group and others; lstat() keeps a link from passing.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return path; // not ours: listen() then fails on the long path and says so
    const size_t hash = std::hash<std::string>{}(lockPath());
    char name[32];
    std::snprintf(name, sizeof name, "%016zx.socket", hash);
    return folder + "/" + name;
}

// True means the process may go on, which includes a lock that could not be opened or tested;
// m_lockFd then stays -1 and there is no server. A repeated call while holding the lock returns at
// once and keeps the first callback.
bool SingleInstance::acquire(std::function<void()> onReopen)
{
    if (m_lockFd >= 0)
        return true;
    const std::string path = lockPath();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Without a lock file we cannot tell; running is better than refusing to start.
        VLOG_ERROR("single-instance lock {} cannot be opened: {}", path, std::strerror(errno));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            VLOG_INFO("another copy is running; asking it to reopen");
            sendReopen();
            return false;
        }
        VLOG_ERROR("single-instance lock {} failed: {}", path, std::strerror(err));
        return true;
    }
    m_lockFd = fd;
    m_onReopen = std::move(onReopen);

    // We hold the lock, so a socket file left there belongs to a copy that is gone.
    const QString socket = QString::fromStdString(socketPath());
    QLocalServer::removeServer(socket);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socket)) {
        VLOG_ERROR("reopen socket {} cannot listen: {}", socketPath(), m_server->errorString().toStdString());
        m_server.reset();
        return true;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                // Only whole lines count; anything else a peer sends is ignored.
                while (peer->canReadLine()) {
                    // The newline stays in the line read, which is why kReopen ends in one.
                    const QByteArray line = peer->readLine(64);
                    if (line == kReopen) {
                        VLOG_INFO("reopen requested by another copy");
                        if (m_onReopen)
                            m_onReopen();
                    }
                }
                // What remains here has no newline yet; beyond 64 bytes the peer is dropped so
                // that it cannot grow the buffer without end.
                if (peer->bytesAvailable() > 64)
                    peer->abort();
            });
        }
    });
    return true;
}

// Needs no running event loop, as each step blocks on its own for up to 2 seconds.
void SingleInstance::sendReopen() const
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath()));
    if (!socket.waitForConnected(kSendTimeoutMs)) {
        VLOG_WARN("the running copy does not answer: {}", socket.errorString().toStdString());
        return;
    }
    socket.write(kReopen);
    if (!socket.waitForBytesWritten(kSendTimeoutMs))
        VLOG_WARN("reopen not delivered: {}", socket.errorString().toStdString());
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kSendTimeoutMs);
}
