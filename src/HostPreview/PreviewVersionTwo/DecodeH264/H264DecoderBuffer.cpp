/*
 * Turns H.264 data with start codes into units with a 4-byte big-endian length in front, and hands
 * them to the delegate. Configuration data is cut in two at its second start code; picture data is
 * walked unit by unit with nalu_find_next(). Both ways meet in reorganizationNalu(), which passes
 * types 6, 7 and 8 on alone and gathers the others in m_bigNaluPacketData until a unit marked with
 * nextStartCodeLength 4 releases them together. The delegate is called inside the push, and the
 * pointer it gets is to a local buffer, gone when the push returns.
 */
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBuffer.h"

#include "Platform/Log.h"

#include <cstring>

namespace {

const uint8_t kStartCode4[] = {0, 0, 0, 1};
const uint8_t kStartCode3[] = {0, 0, 1};

bool startsWith(const uint8_t* data, size_t length, const uint8_t* code, size_t codeLength)
{
    return length >= codeLength && std::memcmp(data, code, codeLength) == 0;
}

// Positions of the first two occurrences of the code at 0 .. length-5.
void findIndexes(const uint8_t* data, size_t length, const uint8_t* code, size_t codeLength, int32_t* first,
                 int32_t* second)
{
    // A position not found leaves its output untouched, so the caller sets both to 0 first.
    if (length <= 4) {
        return;
    }
    int found = 0;
    for (size_t i = 0; i + 5 <= length && found < 2; i++) {
        if (std::memcmp(data + i, code, codeLength) == 0) {
            if (found == 0) {
                *first = static_cast<int32_t>(i);
            } else {
                *second = static_cast<int32_t>(i);
            }
            found++;
        }
    }
}

} // namespace

H264DecoderBuffer::H264DecoderBuffer() = default;

void H264DecoderBuffer::pushFirstFrameData(const uint8_t* data, size_t dataLen)
{
    m_spsIndex = 0;
    m_ppsIndex = 0;
    if (!data) {
        return;
    }
    findIndexes(data, dataLen, kStartCode4, 4, &m_spsIndex, &m_ppsIndex);
    VLOG_CONSOLE("sps index = {}, pps index = {}", m_spsIndex, m_ppsIndex);
    // With a 4-byte code at 0 and a 3-byte one at 20, the first search leaves both at 0. The
    // second finds 1, the tail of the 4-byte code, and 20, and the cut uses only the 20.
    if (m_spsIndex == 0 && m_ppsIndex == 0) {
        findIndexes(data, dataLen, kStartCode3, 3, &m_spsIndex, &m_ppsIndex);
        VLOG_CONSOLE("sps index = {}, pps index = {}", m_spsIndex, m_ppsIndex);
    }
    const size_t pps = static_cast<size_t>(m_ppsIndex);
    // With m_ppsIndex at 0 this part is empty and is refused, and the call below takes the whole
    // data.
    parseDecoderParamData(data, pps);
    parseDecoderParamData(data + pps, dataLen - pps);
}

void H264DecoderBuffer::parseDecoderParamData(const uint8_t* data, size_t dataLen)
{
    if (!subDecoderParamNalu(data, dataLen, kStartCode4, 4)) {
        subDecoderParamNalu(data, dataLen, kStartCode3, 3);
    }
}

bool H264DecoderBuffer::subDecoderParamNalu(const uint8_t* data, size_t dataLen, const uint8_t* startCode,
                                            int32_t startCodeLength)
{
    if (!startsWith(data, dataLen, startCode, static_cast<size_t>(startCodeLength))) {
        return false;
    }
    H264Nalu nalu;
    nalu.nextStartCodeLength = startCodeLength;
    if (dataLen != static_cast<size_t>(startCodeLength)) {
        nalu.naluData.assign(data, data + dataLen);
        if (dataLen < 4) {
            nalu.bad = true;
        } else if (startsWith(data, dataLen, kStartCode3, 3)) {
            nalu.startCodeLength = 3;
        } else if (dataLen < 5) {
            nalu.bad = true;
        } else if (startsWith(data, dataLen, kStartCode4, 4)) {
            nalu.startCodeLength = 4;
        }
    }
    if (!nalu.naluData.empty() && !nalu.bad) {
        reorganizationNalu(nalu);
    }
    // True means the code matched, even if the unit was empty or bad, so the caller does not try
    // the other code.
    return true;
}

size_t H264DecoderBuffer::nalu_find_next(const uint8_t* data, size_t length, size_t* unitStart,
                                         size_t* cursor, int32_t* startCodeLength)
{
    size_t i = *cursor;
    int32_t sc = 0;
    // A 4-byte code is met at its first zero, one byte before its tail would match as a 3-byte
    // code.
    for (; i + 3 <= length; i++) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            sc = 3;
            break;
        }
        if (i + 4 <= length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
            sc = 4;
            break;
        }
    }
    if (sc == 0) {
        return 0;
    }
    const size_t start = i + static_cast<size_t>(sc);
    size_t end = length;
    // Emulation prevention keeps 00 00 00 and 00 00 01 out of a unit, so either one ends it. The
    // length test keeps length - 4 from wrapping below zero.
    for (size_t j = start; length >= 4 && j <= length - 4; j++) {
        if (data[j] == 0 && data[j + 1] == 0 && (data[j + 2] == 0 || data[j + 2] == 1)) {
            end = j;
            break;
        }
    }
    if (start > length || end <= start) {
        *cursor = start > length ? length : start;
        return 0;
    }
    *unitStart = start;
    *startCodeLength = sc;
    *cursor = end;
    return end - start;
}

void H264DecoderBuffer::pushNotFirstFrameData(const uint8_t* data, size_t dataLen)
{
    if (!data) {
        return;
    }
    size_t cursor = 0;
    while (true) {
        size_t unitStart = 0;
        int32_t sc = 0;
        const size_t unitLength = nalu_find_next(data, dataLen, &unitStart, &cursor, &sc);
        if (unitLength == 0) {
            break;
        }
        H264Nalu nalu;
        nalu.naluData.reserve(unitLength + static_cast<size_t>(sc));
        if (sc == 4) {
            nalu.naluData.insert(nalu.naluData.end(), kStartCode4, kStartCode4 + 4);
        } else {
            nalu.naluData.insert(nalu.naluData.end(), kStartCode3, kStartCode3 + 3);
        }
        nalu.naluData.insert(nalu.naluData.end(), data + unitStart, data + unitStart + unitLength);
        nalu.startCodeLength = sc;
        const uint8_t* rest = data + cursor;
        const size_t restLen = dataLen - cursor;
        // Here nextStartCodeLength is a mark and not a measured length: 3 says another unit
        // follows, 4 says release. In 00 00 00 01 65 AA 00 00 01 41 BB the first unit ends at 6
        // and gets 3; the second ends at 11, the end of the data, and gets 4.
        if (cursor + static_cast<size_t>(sc) >= dataLen) {
            nalu.nextStartCodeLength = 4;
        } else if (startsWith(rest, restLen, kStartCode3, 3) || startsWith(rest, restLen, kStartCode4, 4)) {
            nalu.nextStartCodeLength = 3;
        } else {
            nalu.nextStartCodeLength = 4;
        }
        reorganizationNalu(nalu);
    }
}

H264Nalu H264DecoderBuffer::naluConvertToNaluPacketData(const H264Nalu& nalu)
{
    H264Nalu out;
    out.startCodeLength = nalu.startCodeLength;
    out.nextStartCodeLength = nalu.nextStartCodeLength;
    const size_t sc = static_cast<size_t>(nalu.startCodeLength);
    if (nalu.naluData.size() <= sc) {
        out.bad = true;
        return out;
    }
    // A 3-byte code with 41 BB after it gives n = 2 and the packet 00 00 00 02 41 BB.
    const size_t n = nalu.naluData.size() - sc;
    out.naluData.reserve(n + 4);
    out.naluData.push_back(static_cast<uint8_t>(n >> 24));
    out.naluData.push_back(static_cast<uint8_t>(n >> 16));
    out.naluData.push_back(static_cast<uint8_t>(n >> 8));
    out.naluData.push_back(static_cast<uint8_t>(n));
    out.naluData.insert(out.naluData.end(), nalu.naluData.begin() + static_cast<std::ptrdiff_t>(sc),
                        nalu.naluData.end());
    // The low five bits hold the type: 0x67 gives 7, an SPS.
    out.naluType = nalu.naluData[sc] & 0x1f;
    return out;
}

void H264DecoderBuffer::reorganizationNalu(const H264Nalu& nalu)
{
    const H264Nalu packet = naluConvertToNaluPacketData(nalu);
    if (packet.bad) {
        return;
    }
    const int32_t type = packet.naluType;
    if (type == 6 || type == 7 || type == 8) {
        if (m_delegate) {
            m_delegate->decoderBuffer(this, packet.naluData.data(), packet.naluData.size(), type);
        }
        return;
    }
    m_bigNaluPacketData.insert(m_bigNaluPacketData.end(), packet.naluData.begin(), packet.naluData.end());
    if (packet.nextStartCodeLength == 4) {
        std::vector<uint8_t> unit;
        // Swapped out before the call, so the next picture starts empty even with no delegate. The
        // type passed is that of the last unit gathered.
        unit.swap(m_bigNaluPacketData);
        if (m_delegate) {
            m_delegate->decoderBuffer(this, unit.data(), unit.size(), type);
        }
    }
}
