#pragma once

#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBufferDelegate.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Nalu.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Cuts mirror-stream payloads (Annex B byte stream) into NAL units and delivers them in
// length-prefixed form: parameter sets and SEI one by one, the other units of a payload
// together as one access unit. Runs synchronously on the caller's thread.
class H264DecoderBuffer
{
public:
    H264DecoderBuffer();

    // The delegate is not owned and must outlive the buffer (the decoder owns its buffer).
    void setDelegate(H264DecoderBufferDelegate* delegate) { m_delegate = delegate; }

    void pushFirstFrameData(const uint8_t* data, size_t dataLen);
    void pushNotFirstFrameData(const uint8_t* data, size_t dataLen);
    void reorganizationNalu(const H264Nalu& nalu);
    static H264Nalu naluConvertToNaluPacketData(const H264Nalu& nalu);

    int32_t spsIndex() const { return m_spsIndex; }
    int32_t ppsIndex() const { return m_ppsIndex; }

    // Gives the length of the next unit from *cursor, 0 when there is none. *unitStart is its
    // first byte behind the start code, *cursor moves to its end.
    static size_t nalu_find_next(const uint8_t* data, size_t length, size_t* unitStart, size_t* cursor,
                                 int32_t* startCodeLength);

private:
    void parseDecoderParamData(const uint8_t* data, size_t dataLen);
    bool subDecoderParamNalu(const uint8_t* data, size_t dataLen, const uint8_t* startCode,
                             int32_t startCodeLength);

    int32_t m_spsIndex = 0;
    int32_t m_ppsIndex = 0;
    H264DecoderBufferDelegate* m_delegate = nullptr;
    std::vector<uint8_t> m_bigNaluPacketData;
};
