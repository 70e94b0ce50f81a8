/*
 * Builds errors from errno values and renders an error followed by its causes, outermost first, by
 * recursion along underlying.
 */
#include "UpdateMain/UpdateError.h"

#include <fmt/format.h>

std::string UpdateError::text() const
{
    std::string s = fmt::format("{} ({} {})", description, domain, code);
    if (underlying)
        s += " <- " + underlying->text();
    return s;
}

UpdateError UpdateError::posix(int err, std::string description)
{
    return UpdateError{kPosixDomain, err, std::move(description), nullptr};
}
