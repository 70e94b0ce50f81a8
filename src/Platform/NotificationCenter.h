#pragma once

#include <QVariantMap>
#include <functional>
#include <memory>
#include <string>

struct Notification
{
    std::string name;
    const void* object = nullptr;
    QVariantMap userInfo;
};

// Named notifications, delivered synchronously on the posting thread.
class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification&)>;
    // The observation lasts as long as the token; an observer whose token is gone is never called.
    // Releasing a token waits while its handler runs on another thread (not on the same one).
    using Token = std::shared_ptr<void>;

    static NotificationCenter& defaultCenter();

    // object == nullptr observes the name from any sender.
    [[nodiscard]] virtual Token addObserver(const std::string& name, const void* object, Handler handler) = 0;
    virtual void post(const std::string& name, const void* object = nullptr, const QVariantMap& userInfo = {}) = 0;

    virtual ~NotificationCenter() = default;
};
