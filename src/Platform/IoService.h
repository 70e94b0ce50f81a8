#pragma once

// A standard header first: Asio's configuration reads the library's feature macros, and a
// translation unit that saw Asio first would pair its allocations differently from the others.
#include <cstddef>
// clang-format off
#include <asio/io_context.hpp>
// clang-format on
#include <functional>
#include <memory>
#include <thread>

// The one Asio I/O thread that every AsyncSocket and AsyncUdpSocket runs on.
// Sockets keep a reference, so the context outlives the last socket even at exit.
class IoService
{
public:
    static std::shared_ptr<IoService> shared();

    IoService();
    ~IoService();
    IoService(const IoService&) = delete;
    IoService& operator=(const IoService&) = delete;

    asio::io_context& context() { return context_; }
    bool isCurrent() const { return std::this_thread::get_id() == threadId_; }
    // Runs the task on the I/O thread and waits for it (inline when already there).
    void runSync(const std::function<void()>& task);
    // Stops the thread; later posted work never runs.
    void stop();

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    std::thread::id threadId_;
};
