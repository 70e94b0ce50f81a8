#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A small HTTP file server (GET and HEAD with byte ranges) whose every request is first put to
// the owner's resolver: it names the one local file to serve, or refuses the request, which is
// then answered 400 and the connection closed. The server never maps a request path onto the
// file system itself. Optionally announced on the local network through Avahi; a failed
// announcement is only logged. Connections are served on the server's own threads.
class HttpFileServer
{
public:
    struct Request
    {
        std::string method;
        std::string target; // as it came on the request line (path and query, still escaped)
        std::string remoteAddress;
    };
    struct Decision
    {
        std::string localPath; // empty: refuse
        std::string mimeType;
    };
    // Runs on a server thread for every request once its header is complete.
    using Resolver = std::function<Decision(const Request&)>;

    HttpFileServer();
    ~HttpFileServer();
    HttpFileServer(const HttpFileServer&) = delete;
    HttpFileServer& operator=(const HttpFileServer&) = delete;

    void setResolver(Resolver resolver);
    // Binds and starts listening (port 0 picks one). False with a reason when it cannot bind.
    bool start(const std::string& bindAddress, uint16_t port, std::string* error = nullptr);
    // Announces the listening port as a service of the given type ("_http._tcp.") under the
    // given name (empty: the host name). Failure is logged and otherwise ignored.
    void announce(const std::string& serviceType, const std::string& name = {});
    void stop();
    bool isRunning() const;
    uint16_t port() const { return port_.load(); }

private:
    class Impl;
    class Announcer;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Announcer> announcer_;
    std::atomic<uint16_t> port_{0};
};
