/*
 * Turns length-prefixed H.264 access units into BGRA pictures. configure() must succeed before
 * decode() can work: it builds the decoder's extradata from the two parameter sets and opens the
 * libavcodec session that reset() tears down. decode() then copies the input into a packet, takes
 * back at most one frame, and converts it into a picture from takePicture(). Pictures sit in a
 * pool that outlives single sessions, and they return to it through the deleter of their
 * shared_ptr.
 */
#include "Platform/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <libyuv/convert_argb.h>
#include <mutex>
#include <thread>

// Pictures let go by their holders, kept for the next ones of the same size.
struct VideoDecoder::PicturePool
{
    // Limits the idle pictures only; the number handed out at the same time has no limit here.
    static constexpr size_t kKept = 3;
    // Guards the free list, because the last holder may let a picture go on another thread while
    // decode() is taking one.
    std::mutex mutex;
    std::vector<std::unique_ptr<Picture>> free;
};

VideoDecoder::VideoDecoder() : m_pool(std::make_shared<PicturePool>()) {}

// Reuses an idle picture of exactly this size or allocates one. A reused picture still holds its
// old pixels, so the caller has to overwrite all of it.
std::shared_ptr<VideoDecoder::Picture> VideoDecoder::takePicture(int width, int height)
{
    std::unique_ptr<Picture> p;
    {
        std::lock_guard lock(m_pool->mutex);
        auto& f = m_pool->free;
        auto it = std::find_if(f.begin(), f.end(),
                               [&](const auto& q) { return q->width == width && q->height == height; });
        if (it != f.end()) {
            p = std::move(*it);
            f.erase(it);
        } else {
            f.clear(); // another size: the kept ones are of no use any more
        }
    }
    if (!p) {
        p = std::make_unique<Picture>();
        p->width = width;
        p->height = height;
        // Rows have no padding: a 1920x1080 picture has a stride of 7680 and takes 8294400 bytes.
        p->stride = width * 4;
        p->bgra.resize(static_cast<size_t>(p->stride) * static_cast<size_t>(height));
    }
    // The deleter holds the pool weakly, so a picture may outlive the decoder: when lock() fails,
    // the picture is simply freed.
    std::weak_ptr<PicturePool> pool = m_pool;
    return std::shared_ptr<Picture>(p.release(), [pool](Picture* q) {
        // Declared ahead of the lock, so a picture that finds the list full is freed after the
        // mutex is released.
        std::unique_ptr<Picture> owned(q);
        if (auto keep = pool.lock()) {
            std::lock_guard lock(keep->mutex);
            if (keep->free.size() < PicturePool::kKept)
                keep->free.push_back(std::move(owned));
        }
    });
}

VideoDecoder::~VideoDecoder()
{
    reset();
}

// Works on a half-built session too, which is why the error paths of configure() call it. The pool
// is left alone, so its pictures can serve the next session.
void VideoDecoder::reset()
{
    if (m_context) {
        avcodec_free_context(&m_context);
    }
    if (m_frame) {
        av_frame_free(&m_frame);
    }
    if (m_packet) {
        av_packet_free(&m_packet);
    }
    if (m_sws) {
        sws_freeContext(m_sws);
        // Unlike the libavcodec and libavutil calls above, sws_freeContext() does not clear the
        // pointer.
        m_sws = nullptr;
    }
}

int VideoDecoder::configure(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps)
{
    reset();
    // Bytes 1 to 3 of the SPS are copied into the record, so at least four must exist. Both
    // lengths go into 16-bit fields, hence the upper limit.
    if (sps.size() < 4 || pps.empty() || sps.size() > 0xffff || pps.size() > 0xffff) {
        return AVERROR_INVALIDDATA;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        return AVERROR_DECODER_NOT_FOUND;
    }
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) {
        reset();
        return AVERROR(ENOMEM);
    }
    // avcC record: the decoder then reads 4-byte length-prefixed units as they come.
    std::vector<uint8_t> avcc = {1, sps[1], sps[2], sps[3], 0xff, 0xe1};
    // Lengths are written high byte first: 300 bytes become 0x01, 0x2c.
    avcc.push_back(static_cast<uint8_t>(sps.size() >> 8));
    avcc.push_back(static_cast<uint8_t>(sps.size()));
    avcc.insert(avcc.end(), sps.begin(), sps.end());
    avcc.push_back(1);
    avcc.push_back(static_cast<uint8_t>(pps.size() >> 8));
    avcc.push_back(static_cast<uint8_t>(pps.size()));
    avcc.insert(avcc.end(), pps.begin(), pps.end());
    // The context owns this block and frees it with itself, so it must come from the av_malloc
    // family. The zeroed padding is there because libavcodec's readers may run past the end.
    m_context->extradata = static_cast<uint8_t*>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_context->extradata) {
        reset();
        return AVERROR(ENOMEM);
    }
    std::memcpy(m_context->extradata, avcc.data(), avcc.size());
    m_context->extradata_size = static_cast<int>(avcc.size());
    // Slice threads add no delay (frame threads would hold pictures back, and low delay rules
    // them out anyway); senders of the mirror stream cut pictures into several slices.
    m_context->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    m_context->thread_type = FF_THREAD_SLICE;
    m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_context->err_recognition = 0;
    // The library allocates no picture over the limit's area; each side is checked below.
    m_context->max_pixels = int64_t(kMaxPictureSide) * kMaxPictureSide;
    const int ret = avcodec_open2(m_context, codec, nullptr);
    if (ret < 0) {
        reset();
        return ret;
    }
    return 0;
}

int VideoDecoder::decode(const uint8_t* data, size_t length, std::shared_ptr<const Picture>& picture)
{
    // Done first, so failures leave the caller with no picture. If the caller was the last holder,
    // the old picture is also back in the pool before takePicture() looks there.
    picture.reset();
    if (!m_context) {
        return AVERROR(EINVAL);
    }
    if (!data || length == 0 || length > 64 * 1024 * 1024) {
        return AVERROR_INVALIDDATA;
    }
    // The packet gets its own copy because libavcodec needs padding behind the data, which the
    // caller's buffer need not have. The length check above keeps the cast to int in range.
    if (av_new_packet(m_packet, static_cast<int>(length)) < 0) {
        return AVERROR(ENOMEM);
    }
    std::memcpy(m_packet->data, data, length);
    int ret = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (ret < 0 && ret != AVERROR(EAGAIN)) {
        return ret;
    }
    ret = avcodec_receive_frame(m_context, m_frame);
    // The decoder needs more input before it can give a picture; that counts as success with
    // picture left empty.
    if (ret == AVERROR(EAGAIN)) {
        return 0;
    }
    if (ret < 0) {
        return ret;
    }
    const int w = m_frame->width;
    const int h = m_frame->height;
    // The area limit alone is not enough: 16384x4096 has the same area as 8192x8192 but is too
    // wide.
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
        av_frame_unref(m_frame);
        return AVERROR(EINVAL);
    }
    std::shared_ptr<Picture> out = takePicture(w, h);
    const auto format = static_cast<AVPixelFormat>(m_frame->format);
    const bool fullRange = format == AV_PIX_FMT_YUVJ420P || m_frame->color_range == AVCOL_RANGE_JPEG;
    const bool bt709 = m_frame->colorspace == AVCOL_SPC_BT709;
    // Stays at -1 when no libyuv branch fits (another sample format, or full-range BT.709), which
    // selects the swscale path below. A failing libyuv call ends up there too.
    int rc = -1;
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
        // libyuv's "ARGB" is B, G, R, A in memory.
        const uint8_t* y = m_frame->data[0];
        const uint8_t* u = m_frame->data[1];
        const uint8_t* v = m_frame->data[2];
        const int ys = m_frame->linesize[0], us = m_frame->linesize[1], vs = m_frame->linesize[2];
        uint8_t* dst = out->bgra.data();
        if (fullRange && !bt709)
            rc = libyuv::J420ToARGB(y, ys, u, us, v, vs, dst, out->stride, w, h);
        else if (!fullRange && bt709)
            rc = libyuv::H420ToARGB(y, ys, u, us, v, vs, dst, out->stride, w, h);
        else if (!fullRange)
            rc = libyuv::I420ToARGB(y, ys, u, us, v, vs, dst, out->stride, w, h);
    }
    if (rc != 0) {
        // Keeps the context while size and format stay the same, otherwise frees it and builds a
        // new one. The result must therefore replace m_sws even when it is null.
        m_sws = sws_getCachedContext(m_sws, w, h, format, w, h, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
        if (!m_sws) {
            av_frame_unref(m_frame);
            return AVERROR(EINVAL);
        }
        uint8_t* dst[4] = {out->bgra.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {out->stride, 0, 0, 0};
        sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, h, dst, dstStride);
    }
    av_frame_unref(m_frame);
    picture = std::move(out);
    return 0;
}
