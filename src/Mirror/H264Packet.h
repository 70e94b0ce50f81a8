#pragma once

#include <cstdint>
#include <span>
#include <vector>

// One mirror-stream payload under construction: encoded samples turned into Annex-B bytes.
class H264Packet
{
public:
    std::vector<uint8_t> data;

    struct WalkResult
    {
        size_t offsetReached = 0;
        size_t totalLength = 0;
        bool endedExactly() const { return offsetReached == totalLength; }
    };

    // Frame payload from length-prefixed NAL units (4-byte big-endian lengths): each length
    // becomes a 00 00 00 01 start code. A length reaching past the data ends the walk.
    WalkResult packetizeAVC(std::span<const uint8_t> sample);
    // Codec-configuration payload: start code, SPS, start code, PPS; empty when either is missing.
    void packetizeSPS_PPS(std::span<const uint8_t> sps, std::span<const uint8_t> pps);
};
