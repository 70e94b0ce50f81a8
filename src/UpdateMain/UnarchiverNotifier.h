#pragma once

#include "UpdateMain/UpdateError.h"

#include <functional>
#include <optional>

// Carries an unpacking's results to the caller's callbacks on the main queue, in the order
// in which they were made.
class UnarchiverNotifier
{
public:
    using Completion = std::function<void(const std::optional<UpdateError>& error)>; // nothing on success
    using Progress = std::function<void(double fraction)>;

    UnarchiverNotifier(Completion completion, Progress progress);

    void notifySuccess() const;
    // The failure error of the unpacking, wrapping the cause when there is one.
    void notifyFailureWithError(const std::optional<UpdateError>& cause) const;
    void notifyProgress(double fraction) const;

    static UpdateError failureError(const std::optional<UpdateError>& cause);

private:
    Completion completion_;
    Progress progress_;
};
