// The local file server as a receiver reaches it: the bytes of one connection (request lines,
// headers, Range) sent over loopback to the server, which shares one file through the same
// path matching as the session's resolver.
#include "FileTransfer/FileSharePath.h"
#include "Platform/HttpFileServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

HttpFileServer* g_server = nullptr;
std::string g_shared;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A fixed place, so that the seeds can name the shared file.
    const std::string folder = "/tmp/vorlix-fuzz-share";
    mkdir(folder.c_str(), 0700);
    const std::string file = folder + "/Report 2026.pdf";
    std::ofstream(file) << std::string(5000, 'r');
    g_shared = FileSharePath::sharedPathFor("Macintosh HD", file);
    static HttpFileServer server;
    server.setResolver([file](const HttpFileServer::Request& request) {
        HttpFileServer::Decision decision;
        if (FileSharePath::requestMatchesSharedPath(request.target, g_shared)) {
            decision.localPath = file;
            decision.mimeType = "application/pdf";
        }
        return decision;
    });
    std::string error;
    if (!server.start("127.0.0.1", 0, &error))
        abort();
    g_server = &server;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(g_server->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0)
        abort();
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        // The fuzzer's own timer may interrupt a connect that waits for the backlog: it goes on.
        int error = errno;
        if (error == EINTR) {
            pollfd p{fd, POLLOUT, 0};
            while (poll(&p, 1, 30000) < 0 && errno == EINTR) {
            }
            socklen_t length = sizeof(error);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        if (error != 0) {
            fprintf(stderr, "file server fuzz: connect: %s\n", strerror(error));
            abort();
        }
    }
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    // Everything the server answers, until it closes (its own time-outs end a stuck request).
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 30000);
        if (ready < 0 && errno == EINTR)
            continue; // the fuzzer's own timer
        if (ready <= 0)
            abort(); // the server stalls on these bytes
        if (recv(fd, buffer, sizeof(buffer), 0) <= 0)
            break;
    }
    // The server has closed: a reset now leaves no TIME_WAIT on either side (thousands of
    // connections a second would use up the loopback ports).
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(fd);
    return 0;
}
