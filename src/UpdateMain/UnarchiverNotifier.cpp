/*
 * Posts each result as a queued call to the application object's thread, so callbacks run later
 * from its event loop and never inside the notify call. Each task carries its own copy of the
 * callback, so the notifier may be gone by then. An empty callback posts nothing.
 */
#include "UpdateMain/UnarchiverNotifier.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <memory>

namespace {

void onMain(std::function<void()> task)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

} // namespace

UnarchiverNotifier::UnarchiverNotifier(Completion completion, Progress progress)
    : completion_(std::move(completion)), progress_(std::move(progress))
{}

UpdateError UnarchiverNotifier::failureError(const std::optional<UpdateError>& cause)
{
    UpdateError e{UpdateError::kVorlixDomain, 3000,
                  "An error occurred while extracting the archive. Please try again later.", nullptr};
    // The cause is copied to the heap, so the caller's object need not outlive this call.
    if (cause)
        e.underlying = std::make_shared<UpdateError>(*cause);
    return e;
}

void UnarchiverNotifier::notifySuccess() const
{
    if (completion_)
        onMain([c = completion_] { c(std::nullopt); });
}

void UnarchiverNotifier::notifyFailureWithError(const std::optional<UpdateError>& cause) const
{
    if (completion_)
        onMain([c = completion_, e = failureError(cause)] { c(e); });
}

void UnarchiverNotifier::notifyProgress(double fraction) const
{
    if (progress_)
        onMain([p = progress_, fraction] { p(fraction); });
}
