#pragma once

#include "Platform/NotificationCenter.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

// Records the notifications of the given names, in order, while it lives.
class NotificationRecorder
{
public:
    explicit NotificationRecorder(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            m_tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const Notification& n) { posted.push_back(n.name); }));
    }
    std::vector<std::string> posted;

private:
    std::vector<NotificationCenter::Token> m_tokens;
};

} // namespace testsupport
