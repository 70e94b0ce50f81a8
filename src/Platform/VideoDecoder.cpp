#include "Platform/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cstring>

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder()
{
    reset();
}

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
        m_sws = nullptr;
    }
}

int VideoDecoder::configure(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps)
{
    reset();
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
    avcc.push_back(static_cast<uint8_t>(sps.size() >> 8));
    avcc.push_back(static_cast<uint8_t>(sps.size()));
    avcc.insert(avcc.end(), sps.begin(), sps.end());
    avcc.push_back(1);
    avcc.push_back(static_cast<uint8_t>(pps.size() >> 8));
    avcc.push_back(static_cast<uint8_t>(pps.size()));
    avcc.insert(avcc.end(), pps.begin(), pps.end());
    m_context->extradata = static_cast<uint8_t*>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_context->extradata) {
        reset();
        return AVERROR(ENOMEM);
    }
    std::memcpy(m_context->extradata, avcc.data(), avcc.size());
    m_context->extradata_size = static_cast<int>(avcc.size());
    m_context->thread_count = 1;
    m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_context->err_recognition = 0;
    const int ret = avcodec_open2(m_context, codec, nullptr);
    if (ret < 0) {
        reset();
        return ret;
    }
    return 0;
}

int VideoDecoder::decode(const uint8_t* data, size_t length, std::unique_ptr<Picture>& picture)
{
    picture.reset();
    if (!m_context) {
        return AVERROR(EINVAL);
    }
    if (!data || length == 0 || length > 64 * 1024 * 1024) {
        return AVERROR_INVALIDDATA;
    }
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
    if (ret == AVERROR(EAGAIN)) {
        return 0;
    }
    if (ret < 0) {
        return ret;
    }
    const int w = m_frame->width;
    const int h = m_frame->height;
    m_sws = sws_getCachedContext(m_sws, w, h, static_cast<AVPixelFormat>(m_frame->format), w, h,
                                 AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_sws || w <= 0 || h <= 0) {
        av_frame_unref(m_frame);
        return AVERROR(EINVAL);
    }
    auto out = std::make_unique<Picture>();
    out->width = w;
    out->height = h;
    out->stride = w * 4;
    out->bgra.resize(static_cast<size_t>(out->stride) * h);
    uint8_t* dst[4] = {out->bgra.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out->stride, 0, 0, 0};
    sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, h, dst, dstStride);
    av_frame_unref(m_frame);
    picture = std::move(out);
    return 0;
}
