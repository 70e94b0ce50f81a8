#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <string>

// HTTP requests to the chosen receiver's service on port 8000.
class HttpPort
{
public:
    HttpPort() = delete;
    using Completion = std::function<void(std::optional<QByteArray> data)>;

    // The receiver's log archive. No chosen receiver: cb(nullopt) at once, on the calling thread.
    // Otherwise cb(bytes) or cb(nullopt) after the 10 s retry window, on the main queue.
    static void getServerLog(Completion cb);
    // "http://<host>:<port>/remote/logcat?operation=11"
    static QString serverLogUrl(const std::string& host, long port);
};
