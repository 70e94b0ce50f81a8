#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// One receiver. Held by shared_ptr and shared between screens and threads, so every
// field is read and written through a locked accessor; every field starts empty or zero.
class Device
{
public:
    Device() = default;
    Device(const Device& other);
    Device& operator=(const Device& other);

    // The receiver's display name (UTF-8).
    std::string mDevicename() const;
    void setMDevicename(const std::string& name);
    // Dotted IPv4 text: the address of every connection and request to the receiver.
    std::string mHostIp() const;
    void setMHostIp(const std::string& ip);
    // Port and frame rate announced in the discovery reply.
    int64_t mPort() const { return port_.load(); }
    void setMPort(int64_t port) { port_.store(port); }
    int64_t mFps() const { return fps_.load(); }
    void setMFps(int64_t fps) { fps_.store(fps); }
    // The feature word, read from 32 bits.
    int64_t mServer_features() const { return features_.load(); }
    void setMServer_features(int64_t features) { features_.store(features); }

private:
    mutable std::mutex mutex_;
    std::string name_;
    std::string hostIp_;
    std::atomic<int64_t> port_{0};
    std::atomic<int64_t> fps_{0};
    std::atomic<int64_t> features_{0};
};
