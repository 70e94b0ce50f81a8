/*
 * Encodes BGRA pictures to H.264 with x264, either on the caller's thread or on a worker thread
 * started by the first asynchronous picture. A queued picture passes from the input queue through
 * conversion to I420 and the x264 call into a shared output state, from which one task per frame
 * runs the callback. Separate mutexes cover the input queue, the codec and the output, so queuing
 * a picture does not wait for an encode in progress. The output state is reference-counted because
 * posted tasks may still hold it when the encoder is gone; closing it turns those tasks into
 * no-ops.
 */
#include "Platform/VideoEncoder.h"

#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"

#include <libyuv/convert.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
#include <x264.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Encoded frames on their way to the output queue. Shared with the tasks posted there, which
// may outlive the encoder.
struct OutputState
{
    // Guards ready, output, queue and closed. It is not held during a callback, so the callback
    // may itself call setOutput().
    std::mutex mutex;
    std::deque<VideoEncoder::EncodedFrame> ready;
    VideoEncoder::Output output;
    // Not owned: the queue must stay alive for as long as frames can be published to it.
    DispatchQueue* queue = nullptr;
    bool closed = false;
    // Held while a callback runs, so the encoder's end can wait for it.
    std::mutex running;
    // Thread now inside the callback, or an empty id. close() uses it to notice that it was called
    // from within that callback.
    std::atomic<std::thread::id> runner{};

    // One callback for the oldest ready frame (a task on the output queue).
    void deliverOne()
    {
        // Taken before mutex, in the same order as in close(), and kept until the callback
        // returns; this also keeps callbacks from overlapping.
        std::lock_guard run(running);
        VideoEncoder::EncodedFrame frame;
        VideoEncoder::Output out;
        {
            std::lock_guard lock(mutex);
            // A task can find nothing to do, for instance after finish() has collected its frame.
            // With no output set, the frame stays in ready, where finish() can still pick it up.
            if (closed || ready.empty() || !output)
                return;
            frame = std::move(ready.front());
            ready.pop_front();
            // The callback is copied, so a setOutput() during the call cannot destroy the function
            // that is running.
            out = output;
        }
        runner = std::this_thread::get_id();
        out(std::move(frame));
        runner = std::thread::id();
    }

    // Drops the undelivered frames and stops further callbacks, after waiting for one that is
    // running on another thread.
    void close()
    {
        // The callback is destroying the encoder. This thread already holds running, so taking it
        // again would deadlock; only the state is marked closed, and deliverOne() finishes on the
        // reference its task holds.
        if (runner.load() == std::this_thread::get_id()) {
            std::lock_guard lock(mutex);
            closed = true;
            ready.clear();
            return;
        }
        std::lock_guard run(running);
        std::lock_guard lock(mutex);
        closed = true;
        ready.clear();
    }
};

// Lives in two steps: the constructor only stores the settings, and open() must succeed before
// anything is encoded. The destructor copes with an open() that stopped halfway.
class X264VideoEncoder final : public VideoEncoder
{
public:
    explicit X264VideoEncoder(const Config& c) : config_(c) {}

    // The order matters: the worker is joined first, so nobody uses the codec or publishes any
    // more, then the output is closed, and only then are the x264 and swscale objects freed.
    // Pictures still waiting are dropped without being encoded.
    ~X264VideoEncoder() override
    {
        {
            std::lock_guard lock(inputMutex_);
            quit_ = true;
        }
        inputReady_.notify_all();
        if (thread_.joinable())
            thread_.join();
        out_->close();
        if (encoder_)
            x264_encoder_close(encoder_);
        if (pictureAllocated_)
            x264_picture_clean(&picture_);
        sws_freeContext(sws_);
        av_frame_free(&src_);
        av_frame_free(&dst_);
    }

    // Sets up x264, keeps its parameter sets and allocates the I420 picture that later conversions
    // write into. error must not be null.
    bool open(std::string* error)
    {
        x264_param_t p;
        if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) {
            *error = "x264 preset refused";
            return false;
        }
        p.i_width = config_.width;
        p.i_height = config_.height;
        p.i_csp = X264_CSP_I420;
        p.i_threads = config_.threads;
        // Threads share the slices of one picture instead of working on several pictures, so they
        // add no delay.
        p.b_sliced_threads = 1;
        p.i_fps_num = uint32_t(config_.fps);
        p.i_fps_den = 1;
        p.i_timebase_num = 1;
        p.i_timebase_den = 1000;
        // Rate control goes by the fixed frame rate and not by timestamps, which is why pts can be
        // a plain picture count.
        p.b_vfr_input = 0;
        p.i_bframe = 0;
        // With the default settings this is 1440000 / 20 = 72000 seconds, or 20 hours, between
        // automatic key frames. Scene-cut detection is off as well, so in practice key frames come
        // from forceKeyFrame.
        p.i_keyint_max = config_.keyFrameInterval;
        p.i_keyint_min = 1;
        p.i_scenecut_threshold = 0;
        p.b_intra_refresh = 0;
        // The parameter sets are not repeated in the stream; they are read once below and attached
        // to each EncodedFrame by fill().
        p.b_repeat_headers = 0;
        p.b_annexb = 0; // 4-byte big-endian lengths
        p.i_log_level = X264_LOG_ERROR;
        // What the conversion produces, said in the parameter sets: BT.601, limited range.
        p.vui.b_fullrange = 0;
        p.vui.i_colorprim = 6; // SMPTE 170M
        p.vui.i_transfer = 6;
        p.vui.i_colmatrix = 6;
        p.rc.i_rc_method = X264_RC_ABR;
        // x264 counts in kbit/s. The lower bound of 1 keeps a rate under 1000 bit/s from becoming
        // zero.
        p.rc.i_bitrate = int(std::max<int64_t>(config_.averageBitrate / 1000, 1));
        if (config_.dataRateLimitBytes > 0) {
            // Bytes per second to kbit/s: 250000 * 8 / 1000 = 2000. Using the same figure as the
            // buffer size gives a window of one second.
            p.rc.i_vbv_max_bitrate = int(config_.dataRateLimitBytes * 8 / 1000);
            p.rc.i_vbv_buffer_size = p.rc.i_vbv_max_bitrate;
        }
        encoder_ = x264_encoder_open(&p);
        if (!encoder_) {
            *error = "x264_encoder_open failed";
            return false;
        }
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_headers(encoder_, &nals, &count) < 0) {
            *error = "x264_encoder_headers failed";
            return false;
        }
        // The header units are kept without their length prefix; types other than SPS and PPS are
        // passed over.
        for (int i = 0; i < count; ++i) {
            // Payloads carry the 4-byte length in front.
            const uint8_t* body = nals[i].p_payload + 4;
            const size_t len = size_t(nals[i].i_payload) - 4;
            if (nals[i].i_type == NAL_SPS)
                sps_.assign(body, body + len);
            else if (nals[i].i_type == NAL_PPS)
                pps_.assign(body, body + len);
        }
        if (x264_picture_alloc(&picture_, X264_CSP_I420, config_.width, config_.height) < 0) {
            *error = "x264_picture_alloc failed";
            return false;
        }
        // Tells the destructor that picture_ has planes to release.
        pictureAllocated_ = true;
        src_ = av_frame_alloc();
        dst_ = av_frame_alloc();
        return src_ && dst_;
    }

    bool encode(const Picture& pic, bool forceKeyFrame, EncodedFrame* out) override
    {
        std::lock_guard lock(codecMutex_);
        return encodeLocked(pic, forceKeyFrame, out);
    }

    // Applies to callbacks that start later; one already running keeps its own copy of the old
    // output.
    void setOutput(DispatchQueue* queue, Output output) override
    {
        std::lock_guard lock(out_->mutex);
        out_->queue = queue;
        out_->output = std::move(output);
    }

    // Never waits for an encode: it holds inputMutex_ only to change the queue, and the worker
    // releases that mutex while it encodes.
    bool encodeAsync(Picture picture, bool forceKeyFrame) override
    {
        if (!picture.bgra || picture.width <= 0 || picture.height <= 0)
            return false;
        Input dropped;
        {
            std::lock_guard lock(inputMutex_);
            // With maxPending 1, a second picture arriving during an encode replaces the one
            // waiting. A limit below 1 is treated as 1, as otherwise front() would be called on an
            // empty queue.
            if (int(inputs_.size()) >= std::max(config_.maxPending, 1)) {
                dropped = std::move(inputs_.front());
                inputs_.pop_front();
                // A key-frame request must survive the drop, or a receiver waiting for one would
                // not get it.
                forceKeyFrame = forceKeyFrame || dropped.force;
            }
            inputs_.push_back({std::move(picture), forceKeyFrame});
            // Started under the lock, so two callers cannot both create the worker. It blocks on
            // the same mutex until this scope ends.
            if (!thread_.joinable())
                thread_ = std::thread([this] { run(); });
        }
        inputReady_.notify_one();
        dropped = {}; // the replaced picture's pixels go back to their owner outside the lock
        return true;
    }

    int pending() const override
    {
        std::lock_guard lock(inputMutex_);
        // A picture taken off the queue still counts until its frame has been published.
        return int(inputs_.size()) + (busy_ ? 1 : 0);
    }

private:
    struct Input
    {
        Picture picture;
        bool force = false;
    };

    // Worker loop. inputMutex_ is held at the top of each pass and released for the encode and the
    // publishing.
    void run()
    {
        std::unique_lock lock(inputMutex_);
        for (;;) {
            inputReady_.wait(lock, [this] { return quit_ || !inputs_.empty(); });
            // Checked before the queue is read, so shutdown does not wait for the remaining
            // pictures.
            if (quit_)
                return;
            Input in = std::move(inputs_.front());
            inputs_.pop_front();
            // Set in the same locked section as the pop, so finish() cannot see an empty queue
            // while this picture is still in work. It is cleared only after publish(), when the
            // frame is already in ready.
            busy_ = true;
            lock.unlock();
            EncodedFrame frame;
            bool ok;
            {
                std::lock_guard codec(codecMutex_);
                ok = encodeLocked(in.picture, in.force, &frame);
            }
            in.picture = {}; // the pixels go back to their owner before the frame is sent
            if (ok)
                publish(std::move(frame));
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    // Stores the frame, then asks for one delivery. Tasks take the oldest frame and not a
    // particular one, so the order of ready decides the order of delivery.
    void publish(EncodedFrame frame)
    {
        DispatchQueue* queue = nullptr;
        {
            std::lock_guard lock(out_->mutex);
            if (out_->closed)
                return;
            out_->ready.push_back(std::move(frame));
            queue = out_->queue;
        }
        // Without a queue the callback runs right here on the worker thread. Neither inputMutex_
        // nor codecMutex_ is held at this point, so it may call encodeAsync().
        if (!queue) {
            out_->deliverOne();
            return;
        }
        // The task captures the shared state and not this, so it can run after the encoder is
        // destroyed.
        queue->async([out = out_] { out->deliverOne(); });
    }

    // The caller must hold codecMutex_, since this uses the x264 handle, picture_, the scaler and
    // timings_. out is written only when a frame was produced.
    bool encodeLocked(const Picture& pic, bool forceKeyFrame, EncodedFrame* out)
    {
        if (!pic.bgra || pic.width <= 0 || pic.height <= 0)
            return false;
        const auto t0 = std::chrono::steady_clock::now();
        if (!convert(pic))
            return false;
        const auto t1 = std::chrono::steady_clock::now();
        // IDR makes the picture decodable without earlier ones; AUTO leaves the type to x264.
        picture_.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
        // Counts up only once the conversion has succeeded, so a picture that fails to convert
        // uses no number.
        picture_.i_pts = pts_++;
        x264_picture_t outPic;
        x264_nal_t* nals = nullptr;
        int count = 0;
        const int size = x264_encoder_encode(encoder_, &nals, &count, &picture_, &outPic);
        const auto t2 = std::chrono::steady_clock::now();
        timings_.convertMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        timings_.encodeMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
        if (size < 0) {
            VLOG_ERROR("x264 encode failed");
            return false;
        }
        // Zero is not an error: x264 took the picture but has no output for it yet.
        if (size == 0)
            return false;
        fill(nals, count, outPic, out);
        out->forced = forceKeyFrame;
        return true;
    }

    // Waits for the worker to run dry, then gathers undelivered frames and last those x264 still
    // holds. It must not be called from a callback running on the worker thread, because busy_ is
    // cleared only after that callback returns.
    std::vector<EncodedFrame> finish() override
    {
        {
            std::unique_lock lock(inputMutex_);
            idle_.wait(lock, [this] { return inputs_.empty() && !busy_; });
        }
        std::vector<EncodedFrame> frames;
        {
            // Frames encoded and not yet handed over come first: they are older.
            std::lock_guard lock(out_->mutex);
            for (auto& f : out_->ready)
                frames.push_back(std::move(f));
            // Delivery tasks already posted will now find the list empty and return.
            out_->ready.clear();
        }
        std::lock_guard codec(codecMutex_);
        while (encoder_ && x264_encoder_delayed_frames(encoder_) > 0) {
            x264_picture_t outPic;
            x264_nal_t* nals = nullptr;
            int count = 0;
            // A null picture makes x264 give out a delayed frame. Stopping on zero or an error
            // keeps the loop from spinning without progress.
            if (x264_encoder_encode(encoder_, &nals, &count, nullptr, &outPic) <= 0)
                break;
            EncodedFrame f;
            fill(nals, count, outPic, &f);
            frames.push_back(std::move(f));
        }
        return frames;
    }

    const Config& config() const override { return config_; }
    Timings lastTimings() const override
    {
        std::lock_guard lock(codecMutex_);
        return timings_;
    }

private:
    // Fills the planes of picture_ from the BGRA input, scaling if the sizes differ. codecMutex_
    // must be held.
    bool convert(const Picture& pic)
    {
        if (pic.width == config_.width && pic.height == config_.height) {
            // Same size: libyuv's BT.601 limited-range conversion, several times cheaper than swscale's.
            return libyuv::ARGBToI420(pic.bgra, pic.stride, picture_.img.plane[0], picture_.img.i_stride[0],
                                      picture_.img.plane[1], picture_.img.i_stride[1], picture_.img.plane[2],
                                      picture_.img.i_stride[2], pic.width, pic.height) == 0;
        }
        // The scaler is rebuilt only when the source size changes, as the target size is fixed.
        // After a failed set-up sws_ is null, so the next picture tries again.
        if (!sws_ || pic.width != srcW_ || pic.height != srcH_) {
            sws_freeContext(sws_);
            sws_ = sws_alloc_context();
            if (!sws_)
                return false;
            av_opt_set_int(sws_, "srcw", pic.width, 0);
            av_opt_set_int(sws_, "srch", pic.height, 0);
            av_opt_set_int(sws_, "src_format", AV_PIX_FMT_BGRA, 0);
            av_opt_set_int(sws_, "dstw", config_.width, 0);
            av_opt_set_int(sws_, "dsth", config_.height, 0);
            av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_YUV420P, 0);
            av_opt_set_int(sws_, "sws_flags", SWS_BILINEAR, 0);
            // The context is set up through options because sws_getContext() has no parameter for
            // the thread count.
            av_opt_set_int(sws_, "threads", config_.threads, 0);
            if (sws_init_context(sws_, nullptr, nullptr) < 0) {
                VLOG_ERROR("swscale set-up failed for {}x{}", pic.width, pic.height);
                sws_freeContext(sws_);
                sws_ = nullptr;
                return false;
            }
            srcW_ = pic.width;
            srcH_ = pic.height;
        }
        src_->format = AV_PIX_FMT_BGRA;
        src_->width = pic.width;
        src_->height = pic.height;
        src_->data[0] = const_cast<uint8_t*>(pic.bgra);
        src_->linesize[0] = pic.stride;
        dst_->format = AV_PIX_FMT_YUV420P;
        dst_->width = config_.width;
        dst_->height = config_.height;
        for (int i = 0; i < 3; ++i) {
            dst_->data[i] = picture_.img.plane[i];
            dst_->linesize[i] = picture_.img.i_stride[i];
        }
        // The frames only borrow their planes; a non-owning buffer keeps swscale from allocating its own.
        src_->buf[0] = av_buffer_create(
            const_cast<uint8_t*>(pic.bgra), 1, [](void*, uint8_t*) {}, nullptr, 0);
        dst_->buf[0] = av_buffer_create(
            picture_.img.plane[0], 1, [](void*, uint8_t*) {}, nullptr, 0);
        const int rc = (src_->buf[0] && dst_->buf[0]) ? sws_scale_frame(sws_, dst_, src_) : -1;
        av_buffer_unref(&src_->buf[0]);
        av_buffer_unref(&dst_->buf[0]);
        // The source pixels are only lent for this call, so no pointer to them may stay in the
        // reused frames.
        for (int i = 0; i < 4; ++i) {
            src_->data[i] = nullptr;
            dst_->data[i] = nullptr;
        }
        if (rc < 0) {
            VLOG_ERROR("swscale conversion failed: {}", rc);
            return false;
        }
        return true;
    }

    // Copies the units out because x264 reuses its output memory at the next encode. Each payload
    // already starts with its 4-byte length, so joining them gives the finished access unit.
    void fill(x264_nal_t* nals, int count, const x264_picture_t& outPic, EncodedFrame* out)
    {
        out->nalUnits.clear();
        for (int i = 0; i < count; ++i)
            out->nalUnits.insert(out->nalUnits.end(), nals[i].p_payload,
                                 nals[i].p_payload + nals[i].i_payload);
        // Sent along with every frame, key frame or not, because the stream itself does not carry
        // them.
        out->sps = sps_;
        out->pps = pps_;
        out->keyFrame = outPic.b_keyframe != 0;
        out->pts = outPic.i_pts;
    }

    Config config_;
    mutable std::mutex codecMutex_; // the x264 handle, its picture and the scaler
    Timings timings_;
    // Guards inputs_, busy_ and quit_, and the start of thread_.
    mutable std::mutex inputMutex_;
    std::condition_variable inputReady_;
    std::condition_variable idle_;
    std::deque<Input> inputs_;
    // True while the worker is encoding or publishing a picture it has taken off the queue.
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
    std::shared_ptr<OutputState> out_ = std::make_shared<OutputState>();
    x264_t* encoder_ = nullptr;
    x264_picture_t picture_{};
    bool pictureAllocated_ = false;
    SwsContext* sws_ = nullptr;
    AVFrame* src_ = nullptr;
    AVFrame* dst_ = nullptr;
    // Source size that sws_ was built for; it means something only while sws_ is set.
    int srcW_ = 0;
    int srcH_ = 0;
    int64_t pts_ = 0;
    std::vector<uint8_t> sps_;
    std::vector<uint8_t> pps_;
};

} // namespace

std::unique_ptr<VideoEncoder> VideoEncoder::create(const Config& config, std::string* error)
{
    std::string why;
    // Sides must be even because I420 stores chroma at half the width and height: 1280x720 passes,
    // 1279x720 is refused.
    if (config.width < 16 || config.height < 16 || config.width > 16384 || config.height > 16384 ||
        config.width % 2 || config.height % 2) {
        why = "unusable picture size " + std::to_string(config.width) + "x" + std::to_string(config.height);
    } else if (config.fps < 1 || config.fps > 240) {
        why = "unusable frame rate " + std::to_string(config.fps);
    } else {
        // If open() fails, enc is destroyed at the end of this branch and frees whatever had been
        // set up.
        auto enc = std::make_unique<X264VideoEncoder>(config);
        if (enc->open(&why))
            return enc;
    }
    if (error)
        *error = why;
    return nullptr;
}
