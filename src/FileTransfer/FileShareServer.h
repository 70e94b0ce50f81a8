#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class HttpFileServer;

// The session's local file server: it serves the one file the user shared, only to the chosen
// receiver's address and only while the process-wide shared path (VorlixGlobal) is still the one
// announced for it. Every other request gets 400 and a closed connection.
class FileShareServer
{
public:
    FileShareServer();
    ~FileShareServer();

    // Listens on bindAddress:port (0 picks a port) and announces the service type (none when
    // empty). False (logged by the caller) when it cannot listen.
    bool start(const std::string& bindAddress, uint16_t port, const std::string& serviceType,
               std::string* error = nullptr);
    void stop();
    uint16_t port() const;
    bool isRunning() const;

    // Only this peer address is served ("" serves nobody).
    void setAllowedAddress(const std::string& address);
    // The shared path as announced, the local file behind it and its MIME type.
    void share(const std::string& sharedPath, const std::string& localPath, const std::string& mimeType);

private:
    struct State
    {
        std::mutex lock;
        std::string allowedAddress;
        std::string sharedPath;
        std::string localPath;
        std::string mimeType;
    };
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpFileServer> server_;
};
