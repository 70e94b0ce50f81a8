/*
 * Builds Annex-B payloads in data, which each call clears first. Samples are walked unit by unit,
 * while parameter sets are simply joined.
 */
#include "Mirror/H264Packet.h"

namespace {
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
}

H264Packet::WalkResult H264Packet::packetizeAVC(std::span<const uint8_t> sample)
{
    data.clear();
    const size_t total = sample.size();
    size_t offset = 0;
    // A unit needs its 4 length bytes and at least one more; this also keeps the subtraction below
    // from wrapping.
    while (total - offset > 4) {
        const uint64_t n = uint64_t(sample[offset]) << 24 | uint64_t(sample[offset + 1]) << 16 |
                           uint64_t(sample[offset + 2]) << 8 | uint64_t(sample[offset + 3]);
        // Units copied before a bad length stay in data, and the returned offset shows where the
        // walk stopped.
        if (n > total - offset - 4)
            break;
        data.insert(data.end(), kStartCode, kStartCode + 4);
        data.insert(data.end(), sample.begin() + offset + 4, sample.begin() + offset + 4 + n);
        // For 00 00 00 02 65 88 the payload is 00 00 00 01 65 88 and the offset moves to 6.
        offset += n + 4;
    }
    return {offset, total};
}

void H264Packet::packetizeSPS_PPS(std::span<const uint8_t> sps, std::span<const uint8_t> pps)
{
    data.clear();
    if (sps.empty() || pps.empty())
        return;
    data.insert(data.end(), kStartCode, kStartCode + 4);
    data.insert(data.end(), sps.begin(), sps.end());
    data.insert(data.end(), kStartCode, kStartCode + 4);
    data.insert(data.end(), pps.begin(), pps.end());
}
