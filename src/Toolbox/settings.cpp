/*
 * Reads and writes one integer in the standard user defaults.
 */
#include "Toolbox/settings.h"

#include "Platform/UserDefaults.h"

namespace {
constexpr const char* kKeepScreenRatioKey = "kKeepScreenRatioKey";
}

void settings::initKeepAspectValue()
{
    auto& defaults = UserDefaults::standard();
    // An absent value and a stored 0 look alike, so calling this later turns a chosen 0 into 1.
    if (defaults.integer(kKeepScreenRatioKey) == 0)
        defaults.setInteger(kKeepScreenRatioKey, 1);
}

int64_t settings::getKeepAspectValue()
{
    return UserDefaults::standard().integer(kKeepScreenRatioKey);
}

void settings::setKeepAspectValue(int64_t value)
{
    UserDefaults::standard().setInteger(kKeepScreenRatioKey, value);
}
