#pragma once

#include <cstdint>
#include <vector>

// One NAL unit on its way from the mirror stream to the decoder.
struct H264Nalu
{
    bool bad = false;                // too short to hold a start code and data
    int32_t startCodeLength = 0;     // 3 or 4 (0: none recognised)
    int32_t naluType = 0;            // low 5 bits of the first byte behind the start code
    int32_t nextStartCodeLength = 0; // 4: last unit of its payload; 3: another one follows
    std::vector<uint8_t> naluData;   // start code + unit, or 4-byte length + unit once converted
};
