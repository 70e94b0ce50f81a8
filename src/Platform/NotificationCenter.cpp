/*
 * Delivers named notifications to registered handlers. addObserver() puts an Observer in the
 * registry and returns a token whose destruction marks it dead and removes it. post() copies the
 * matching observers under the registry lock and calls them after releasing it, so handlers may
 * post, add observers or drop tokens themselves. Each observer's own recursive mutex orders its
 * calls against the end of its token.
 */
#include "Platform/NotificationCenter.h"

#include "Platform/Log.h"

#include <exception>
#include <mutex>
#include <vector>

namespace {

struct Observer
{
    std::string name;
    const void* object = nullptr;
    NotificationCenter::Handler handler;
    // Held while the handler runs and while the token goes, so that once a token is
    // gone (on any thread) its handler neither runs nor is about to run.
    std::recursive_mutex callMutex;
    bool alive = true; // guarded by callMutex
};

struct Registry
{
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;

    void remove(const std::shared_ptr<Observer>& observer)
    {
        std::lock_guard lock(mutex);
        std::erase(observers, observer);
    }
};

// Owning the token owns the observation.
struct TokenState
{
    // Weak, so a token neither keeps the registry alive nor needs it to exist when it goes.
    std::weak_ptr<Registry> registry;
    std::shared_ptr<Observer> observer;

    ~TokenState()
    {
        {
            std::lock_guard lock(observer->callMutex);
            // Cleared before the removal, because a post() on another thread may already have this
            // observer in its copied list.
            observer->alive = false;
        }
        if (auto r = registry.lock())
            r->remove(observer);
    }
};

class Center final : public NotificationCenter
{
public:
    Token addObserver(const std::string& name, const void* object, Handler handler) override
    {
        auto observer = std::make_shared<Observer>();
        observer->name = name;
        observer->object = object;
        observer->handler = std::move(handler);
        {
            std::lock_guard lock(registry_->mutex);
            registry_->observers.push_back(observer);
        }
        auto token = std::make_shared<TokenState>();
        token->registry = registry_;
        token->observer = std::move(observer);
        // As a shared_ptr<void> it still runs ~TokenState when the last copy goes.
        return token;
    }

    void post(const std::string& name, const void* object, const QVariantMap& userInfo) override
    {
        // The copies keep each Observer, with its handler and locked mutex, alive even if the
        // handler drops its own token. Observers added during the post are not called for it.
        std::vector<std::shared_ptr<Observer>> targets;
        {
            std::lock_guard lock(registry_->mutex);
            for (const auto& o : registry_->observers) {
                // A post with object x reaches observers of x and those registered with null; a
                // post with null reaches only the latter.
                if (o->name == name && (o->object == nullptr || o->object == object))
                    targets.push_back(o);
            }
        }
        const Notification notification{name, object, userInfo};
        for (const auto& o : targets) {
            std::lock_guard lock(o->callMutex);
            if (!o->alive || !o->handler)
                continue;
            // An exception ends only this handler's call; the remaining observers still get the
            // notification.
            try {
                o->handler(notification);
            } catch (const std::exception& e) {
                VLOG_ERROR("observer of {} threw: {}", name, e.what());
            } catch (...) {
                VLOG_ERROR("observer of {} threw", name);
            }
        }
    }

private:
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

} // namespace

NotificationCenter& NotificationCenter::defaultCenter()
{
    static Center* center = new Center; // tokens may outlive static destruction
    return *center;
}
