// The sender's walk over an encoded sample's length-prefixed NAL units into the mirror stream's
// start-code form, and the codec configuration from parameter sets. Records of kind 0 are
// samples; a record of kind 1 is an SPS, the record after it the PPS.
#include "Mirror/H264Packet.h"
#include "support/FuzzInput.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Records records(data, size);
    Records::Record r;
    while (records.next(r)) {
        H264Packet packet;
        if (r.kind == 1) {
            Records::Record pps;
            if (!records.next(pps))
                pps.bytes = {};
            packet.packetizeSPS_PPS(r.bytes, pps.bytes);
            if (!packet.data.empty() && packet.data.size() != r.bytes.size() + pps.bytes.size() + 8)
                __builtin_trap();
        } else {
            const auto walk = packet.packetizeAVC(r.bytes);
            if (walk.offsetReached > walk.totalLength || packet.data.size() > r.bytes.size())
                __builtin_trap();
        }
    }
    return 0;
}
