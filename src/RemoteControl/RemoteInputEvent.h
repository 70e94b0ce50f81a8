#pragma once

#include <cstddef>
#include <cstdint>

// One 16-byte reverse-control record, fields big-endian on the wire.
struct RemoteInputEvent
{
    static constexpr size_t kSize = 16;

    uint32_t type = 0;
    int32_t value = 0;
    uint32_t tv_sec = 0;
    uint32_t tv_nsec = 0;

    // Reads one record from at least kSize bytes.
    static RemoteInputEvent parse(const uint8_t* bytes);
    void serialize(uint8_t* out) const;
};
