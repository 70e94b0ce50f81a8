/*
 * Keeps one replaceable handler in a function-local static, which is constructed before its first
 * use whatever the initialisation order.
 */
#include "Windows/TerminateRequest.h"

#include <QCoreApplication>

namespace {
std::function<void()>& handler()
{
    static std::function<void()> installed;
    return installed;
}
} // namespace

void TerminateRequest::setHandler(std::function<void()> h)
{
    handler() = std::move(h);
}

void TerminateRequest::request()
{
    if (handler())
        handler()();
    else
        QCoreApplication::quit();
}
