/*
 * Copies a receiver's fields between Device objects and guards the two strings with the object's
 * mutex. The numbers are atomics, loaded and stored one by one without that mutex.
 */
#include "Toolbox/Device.h"

Device::Device(const Device& other)
{
    std::lock_guard lock(other.mutex_);
    name_ = other.name_;
    hostIp_ = other.hostIp_;
    port_.store(other.port_.load());
    fps_.store(other.fps_.load());
    features_.store(other.features_.load());
}

Device& Device::operator=(const Device& other)
{
    if (this == &other)
        return *this;
    // Passing through locals means the two mutexes are never held together, so a = b and b = a on
    // two threads cannot deadlock.
    std::string name;
    std::string ip;
    {
        std::lock_guard lock(other.mutex_);
        name = other.name_;
        ip = other.hostIp_;
    }
    {
        std::lock_guard lock(mutex_);
        name_ = std::move(name);
        hostIp_ = std::move(ip);
    }
    port_.store(other.port_.load());
    fps_.store(other.fps_.load());
    features_.store(other.features_.load());
    return *this;
}

std::string Device::mDevicename() const
{
    std::lock_guard lock(mutex_);
    return name_;
}

void Device::setMDevicename(const std::string& name)
{
    std::lock_guard lock(mutex_);
    name_ = name;
}

std::string Device::mHostIp() const
{
    std::lock_guard lock(mutex_);
    return hostIp_;
}

void Device::setMHostIp(const std::string& ip)
{
    std::lock_guard lock(mutex_);
    hostIp_ = ip;
}
