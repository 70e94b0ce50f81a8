#pragma once

#include "RemoteControl/RemoteInputEvent.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

// The bytes a receiver sends for the given (type, value) records, their times left at zero.
inline std::vector<uint8_t> records(std::initializer_list<std::pair<uint32_t, int32_t>> list)
{
    std::vector<uint8_t> out;
    for (auto [type, value] : list) {
        RemoteInputEvent e;
        e.type = type;
        e.value = value;
        uint8_t b[RemoteInputEvent::kSize];
        e.serialize(b);
        out.insert(out.end(), b, b + sizeof b);
    }
    return out;
}
