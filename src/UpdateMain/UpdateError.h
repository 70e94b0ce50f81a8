#pragma once

#include <cstdint>
#include <memory>
#include <string>

// An updater error: domain, code, description and the cause it wraps, if any.
struct UpdateError
{
    static constexpr const char* kCocoaDomain = "NSCocoaErrorDomain";
    static constexpr const char* kPosixDomain = "NSPOSIXErrorDomain";
    static constexpr const char* kOSStatusDomain = "NSOSStatusErrorDomain";
    static constexpr const char* kVorlixDomain = "Vorlix";

    std::string domain;
    int64_t code = 0;
    std::string description;
    std::shared_ptr<const UpdateError> underlying;

    // "description (domain code)", followed by the cause's text.
    std::string text() const;
    static UpdateError posix(int err, std::string description);
};
