#include "Platform/IoService.h"

#include <asio/post.hpp>
#include <chrono>
#include <future>

namespace {

// Holds the shared instance for the life of the process; its destruction at exit
// stops the thread while sockets still alive keep the context itself.
struct Holder
{
    std::shared_ptr<IoService> service = std::make_shared<IoService>();
    ~Holder() { service->stop(); }
};

} // namespace

std::shared_ptr<IoService> IoService::shared()
{
    static Holder holder;
    return holder.service;
}

IoService::IoService() : work_(asio::make_work_guard(context_))
{
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
        started.set_value(std::this_thread::get_id());
        context_.run();
    });
    threadId_ = id.get();
}

IoService::~IoService()
{
    stop();
}

void IoService::stop()
{
    work_.reset();
    context_.stop();
    if (thread_.joinable()) {
        if (isCurrent())
            thread_.detach();
        else
            thread_.join();
    }
}

void IoService::runSync(const std::function<void()>& task)
{
    if (isCurrent() || context_.stopped()) {
        task();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::post(context_, [task, done] {
        task();
        done->set_value();
    });
    // Only a stop at process exit can leave the task unrun; do not wait forever then.
    while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (context_.stopped())
            return;
    }
}
