#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace receivertest {

struct ToolResult
{
    int status = -1;
    std::string output;
};

// Runs a program (absolute path) with the arguments; stdout only unless mergeStderr.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = {},
                   bool mergeStderr = false);
// Runs tests/HostPreview/receiver_tools.py with the arguments.
ToolResult runPython(const std::vector<std::string>& args, const std::string& input = {});

// A fresh private folder, removed at exit of the test binary.
std::string makeTempDir();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

// A 2048-bit key made once per test binary through the receiver's own settings code.
const std::string& testKeyFolder();
const std::string& testKeyPem();

std::string toHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> fromHex(const std::string& hex);

// A blocking loopback TCP client.
class Client
{
public:
    // Connects to 127.0.0.1:port, from sourceAddress when given. With outOfDescriptors, the
    // process can open no new descriptor from the connect on for that long, so the server's
    // accept of this connection fails with EMFILE until then.
    explicit Client(uint16_t port, const std::string& sourceAddress = {},
                    std::chrono::milliseconds outOfDescriptors = std::chrono::milliseconds(0));
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool send(const std::string& data);
    // Reads until the predicate on all bytes so far holds, the peer closes, or time runs out.
    std::string readUntil(const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds timeout);
    // Reads n complete RTSP responses (headers + Content-Length body).
    std::vector<std::string> readResponses(size_t n, std::chrono::milliseconds timeout);
    // True when the peer closed the connection within the time.
    bool closedByPeer(std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
    std::string m_pending;
};

// Splits concatenated RTSP responses; incomplete rest stays out.
std::vector<std::string> splitResponses(const std::string& bytes, size_t* used = nullptr);
// The value of a header in a response ("" when absent).
std::string headerValue(const std::string& response, const std::string& name);
std::string bodyOf(const std::string& response);

} // namespace receivertest
