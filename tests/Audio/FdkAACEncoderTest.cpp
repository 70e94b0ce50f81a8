/*
 * Checks how the encoder cuts PCM into chunks, what it hands its delegate and how it behaves when
 * it cannot open or has finished. Collector stands at the output end and keeps each access unit,
 * while pendingBytes shows the input still waiting for a full chunk.
 */
#include "Audio/FdkAACEncoder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct Collector : FdkAACEncoderDelegate
{
    std::vector<std::vector<uint8_t>> units;
    // Copies the bytes, so they can be checked after encode has returned.
    void gotAACEncodedData(const uint8_t* data, size_t length) override
    {
        units.emplace_back(data, data + length);
    }
};

std::vector<uint8_t> sine(size_t frames, double hz)
{
    std::vector<uint8_t> pcm(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const auto s =
            static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * double(i) / 44100.0)));
        for (int ch = 0; ch < 2; ++ch) {
            pcm[i * 4 + ch * 2] = static_cast<uint8_t>(s & 0xFF);
            pcm[i * 4 + ch * 2 + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
        }
    }
    return pcm;
}

} // namespace

TEST(FdkAACEncoder, OpensWithTheCastSettings)
{
    Collector out;
    FdkAACEncoder encoder(&out);
    ASSERT_TRUE(encoder.isOpen());
    // AAC-ELD, 44100 Hz, stereo, 480-sample frames.
    EXPECT_EQ(encoder.audioSpecificConfig(), (std::vector<uint8_t>{0xF8, 0xE8, 0x50, 0x00}));
}

TEST(FdkAACEncoder, ChunksOf1920Bytes)
{
    Collector out;
    FdkAACEncoder encoder(&out);
    const std::vector<uint8_t> pcm = sine(500, 1000);
    encoder.encode(pcm.data(), 1000);
    EXPECT_EQ(encoder.pendingBytes(), 1000u);
    // The second call completes a chunk across the two buffers: 2000 bytes less 1920 leave 80
    // waiting.
    encoder.encode(pcm.data() + 1000, 1000);
    EXPECT_EQ(encoder.pendingBytes(), 80u);
}

TEST(FdkAACEncoder, OneSecondOfSoundGivesSmallAccessUnits)
{
    Collector out;
    FdkAACEncoder encoder(&out);
    const std::vector<uint8_t> pcm = sine(44100, 1000);
    // Uneven pieces, as a capture delivers them.
    for (size_t off = 0; off < pcm.size(); off += 1764)
        encoder.encode(pcm.data() + off, std::min<size_t>(1764, pcm.size() - off));
    // 176400 bytes make 91 full chunks and leave 1680 bytes pending, so between 88 and 91 units
    // are accepted below.
    const size_t chunks = pcm.size() / FdkAACEncoder::kChunkBytes;
    EXPECT_EQ(encoder.pendingBytes(), pcm.size() - chunks * FdkAACEncoder::kChunkBytes);
    // The encoder's delay may hold back the first frames, never more.
    EXPECT_GE(out.units.size(), chunks - 3);
    EXPECT_LE(out.units.size(), chunks);
    size_t total = 0;
    for (const auto& u : out.units) {
        // 2036 bytes is also the largest unit the RTP packet builder accepts.
        EXPECT_LE(u.size(), 2036u);
        total += u.size();
    }
    // 192000 bit/s: about 24 kB a second.
    EXPECT_GT(total, 15000u);
    EXPECT_LT(total, 30000u);
}

TEST(FdkAACEncoder, FailedOpenKeepsMemoryFlat)
{
    struct Case
    {
        const char* what;
        FdkAACEncoder::Settings settings;
    };
    FdkAACEncoder::Settings badProfile;
    badProfile.profile = 1000;
    FdkAACEncoder::Settings badRate;
    badRate.samplerate = 1234;
    FdkAACEncoder::Settings badGranule;
    badGranule.framelen = 100;
    const Case cases[] = {{"object type", badProfile}, {"sample rate", badRate}, {"granule", badGranule}};
    // Each case feeds 200 buffers of 17640 bytes, about 3.5 MB, which would show up as pending
    // bytes if an encoder that failed to open still stored its input.
    const std::vector<uint8_t> pcm(17640, 0x11);
    for (const Case& c : cases) {
        Collector out;
        FdkAACEncoder encoder(&out, c.settings);
        EXPECT_FALSE(encoder.isOpen()) << c.what;
        for (int i = 0; i < 200; ++i)
            encoder.encode(pcm.data(), pcm.size());
        EXPECT_EQ(encoder.pendingBytes(), 0u) << c.what;
        EXPECT_TRUE(out.units.empty());
        EXPECT_TRUE(encoder.audioSpecificConfig().empty());
    }
}

TEST(FdkAACEncoder, FinishDropsLaterInput)
{
    Collector out;
    FdkAACEncoder encoder(&out);
    encoder.finish();
    // An open encoder would take two chunks from 4000 bytes and keep 160, so zero pending bytes
    // shows that the input was dropped, not encoded.
    const std::vector<uint8_t> pcm(4000, 0);
    encoder.encode(pcm.data(), pcm.size());
    EXPECT_EQ(encoder.pendingBytes(), 0u);
    EXPECT_TRUE(out.units.empty());
}
