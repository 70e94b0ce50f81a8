#include "ReceiverTestTools.h"

#include "HostPreview/PreviewVersionTwo/LibAirPlay/receiver_settings.h"
#include "Platform/Shell.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace receivertest {

namespace {

std::vector<std::string>& tempDirs()
{
    // Never destroyed: the cleanup below runs during static destruction.
    static auto* dirs = new std::vector<std::string>();
    return *dirs;
}

struct Cleanup
{
    ~Cleanup()
    {
        for (const auto& d : tempDirs()) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    }
} g_cleanup;

} // namespace

ToolResult runTool(const std::vector<std::string>& argv, const std::string& input, bool mergeStderr)
{
    Shell::Options options;
    options.mergeStderr = mergeStderr;
    options.timeoutMs = 60000;
    if (!input.empty()) {
        options.standardInput = input;
    }
    const Shell::Result r = Shell::run(argv, options);
    return {r.started ? r.exitStatus : -1, r.output};
}

ToolResult runPython(const std::vector<std::string>& args, const std::string& input)
{
    std::vector<std::string> argv = {"/usr/bin/python3", RECEIVER_TOOLS_PY};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv, input);
}

std::string makeTempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "vorlix-receiver-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    tempDirs().push_back(buf.data());
    return buf.data();
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

const std::string& testKeyFolder()
{
    static std::string folder = [] {
        std::string f = makeTempDir();
        receiver_settings_set_folder(f);
        return f;
    }();
    return folder;
}

const std::string& testKeyPem()
{
    static std::string pem = [] {
        testKeyFolder();
        std::string p;
        if (!receiver_settings_load_key(p)) {
            throw std::runtime_error("no test key");
        }
        return p;
    }();
    return pem;
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Client::Client(uint16_t port, const std::string& sourceAddress, std::chrono::milliseconds outOfDescriptors)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return;
    }
    if (!sourceAddress.empty()) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, sourceAddress.c_str(), &src.sin_addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&src), sizeof(src)) < 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rlimit old{};
    const bool limited = outOfDescriptors.count() > 0 && getrlimit(RLIMIT_NOFILE, &old) == 0;
    if (limited) {
        // The lowest free number is where the next descriptor would go.
        const int lowestFree = dup(0);
        close(lowestFree);
        rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(std::max(lowestFree, 0));
        setrlimit(RLIMIT_NOFILE, &tight);
    }
    const int connected = connect(m_fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    if (limited) {
        std::this_thread::sleep_for(outOfDescriptors);
        setrlimit(RLIMIT_NOFILE, &old);
    }
    if (connected < 0) {
        close(m_fd);
        m_fd = -1;
    }
}

Client::~Client()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool Client::send(const std::string& data)
{
    size_t sent = 0;
    while (m_fd >= 0 && sent < data.size()) {
        const ssize_t n = ::send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

std::string Client::readUntil(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string& all = m_pending;
    while (!done(all)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buf[65536];
        const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            break;
        }
        all.append(buf, static_cast<size_t>(n));
    }
    std::string result = all;
    return result;
}

std::vector<std::string> Client::readResponses(size_t n, std::chrono::milliseconds timeout)
{
    readUntil([n](const std::string& s) { return splitResponses(s).size() >= n; }, timeout);
    size_t used = 0;
    std::vector<std::string> responses = splitResponses(m_pending, &used);
    m_pending.erase(0, used);
    return responses;
}

bool Client::closedByPeer(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
            if (n <= 0) {
                return true;
            }
            m_pending.append(buf, static_cast<size_t>(n));
        }
    }
    return false;
}

std::vector<std::string> splitResponses(const std::string& bytes, size_t* used)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (true) {
        const size_t end = bytes.find("\r\n\r\n", pos);
        if (end == std::string::npos) {
            break;
        }
        const std::string head = bytes.substr(pos, end + 4 - pos);
        size_t length = 0;
        const std::string cl = headerValue(head, "Content-Length");
        if (!cl.empty()) {
            length = std::stoul(cl);
        }
        if (bytes.size() < end + 4 + length) {
            break;
        }
        out.push_back(bytes.substr(pos, end + 4 + length - pos));
        pos = end + 4 + length;
    }
    if (used) {
        *used = pos;
    }
    return out;
}

std::string headerValue(const std::string& response, const std::string& name)
{
    const size_t headEnd = response.find("\r\n\r\n");
    const std::string head = response.substr(0, headEnd);
    std::istringstream in(head);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        if (strcasecmp(line.substr(0, colon).c_str(), name.c_str()) == 0) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') {
                v++;
            }
            return line.substr(v);
        }
    }
    return {};
}

std::string bodyOf(const std::string& response)
{
    const size_t headEnd = response.find("\r\n\r\n");
    return headEnd == std::string::npos ? std::string() : response.substr(headEnd + 4);
}

} // namespace receivertest
