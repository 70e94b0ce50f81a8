#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// H.264 decoding into 32-bit BGRA pictures (libavcodec in software with slice threads, libyuv;
// libswscale for other sample formats). Input is one access unit of NAL units, each behind a
// 4-byte big-endian length. Pictures come from a small pool: one handed out goes back to it when
// its last holder lets it go, so a stream does not allocate a picture per frame.
// Not thread-safe: the owner serialises its calls.
class VideoDecoder
{
public:
    struct Picture
    {
        int width = 0;
        int height = 0;
        int stride = 0;            // bytes per row (width * 4)
        std::vector<uint8_t> bgra; // B, G, R, A per pixel, rows top to bottom
    };

    // Pictures wider or taller than this are refused (one of 8192x8192 is 268 MB in BGRA).
    static constexpr int kMaxPictureSide = 8192;

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Opens a decoding session for these parameter sets (without start code or length).
    // 0 on success, else a negative library status; the old session is gone either way.
    int configure(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps);
    bool isConfigured() const { return m_context != nullptr; }

    // Decodes synchronously. 0 with or without a picture, else a negative library status (also
    // for a picture over the side limit).
    int decode(const uint8_t* data, size_t length, std::shared_ptr<const Picture>& picture);

    // Ends the session.
    void reset();

    struct PicturePool;

private:
    std::shared_ptr<Picture> takePicture(int width, int height);

    std::shared_ptr<PicturePool> m_pool;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
};
