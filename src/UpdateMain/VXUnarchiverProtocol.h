#pragma once

#include "UpdateMain/UnarchiverNotifier.h"

#include <string>

// What an unarchiver offers.
class VXUnarchiverProtocol
{
public:
    virtual ~VXUnarchiverProtocol() = default;
    // Returns at once; the results arrive on the main queue.
    virtual void unarchiveWithCompletionBlock(UnarchiverNotifier::Completion completion,
                                              UnarchiverNotifier::Progress progress) = 0;
    virtual std::string description() const = 0;
};
