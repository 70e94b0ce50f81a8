#pragma once

#include <cstddef>
#include <cstdint>

class H264DecoderBuffer;

// Receives the length-prefixed units that H264DecoderBuffer cuts out of the mirror stream.
class H264DecoderBufferDelegate
{
public:
    virtual ~H264DecoderBufferDelegate() = default;
    // One or more units, each behind a 4-byte big-endian length, typed by the (last) unit.
    virtual void decoderBuffer(H264DecoderBuffer* buffer, const uint8_t* data, size_t length,
                               int32_t naluType) = 0;
};
