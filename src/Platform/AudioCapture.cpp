/*
 * Records PCM from a PulseAudio source and hands it to a caller's handler. start() runs on the
 * caller's thread: it resolves the id to a source name, starts a threaded main loop, connects,
 * looks the source up and opens the stream, waiting for the server after each request. Callbacks
 * on the loop's thread report back through members guarded by the loop's lock and pass sound to
 * handler_. stopMutex_ keeps start() and stop() from overlapping. stop() and any start that fails
 * once the loop is locked release everything through teardownLocked().
 */
#include "Platform/AudioCapture.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <thread>

namespace {

constexpr const char* kEngineUniqueId = "VorlixEngine:0";
constexpr const char* kEngineSourceKey = "VorlixEngineSourceName";
constexpr const char* kEngineDefaultSource = "VorlixAudio.monitor";
// How long a start waits for the server at most; a dead server must not hang the cast.
constexpr auto kStartTimeout = std::chrono::seconds(5);

class PulseAudioCapture final : public AudioCapture
{
public:
    // A failed start() has already released its objects, so there is work here only while capture
    // is running.
    ~PulseAudioCapture() override { stop(); }

    Result start(const std::string& uniqueId, PcmHandler handler) override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }

private:
    static void onContextState(pa_context* c, void* self);
    static void onSourceInfo(pa_context* c, const pa_source_info* info, int eol, void* self);
    static void onStreamState(pa_stream* s, void* self);
    static void onStreamRead(pa_stream* s, size_t length, void* self);

    bool waitLocked(const std::function<bool()>& done);
    void teardownLocked();

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Written by onSourceInfo on the loop's thread, read by start() under the loop's lock.
    bool sourceFound_ = false;
    bool sourceQueryDone_ = false;
    PcmHandler handler_;
    // True from the end of a successful start() until stop(). A stream that ends by itself does
    // not clear it.
    std::atomic<bool> running_{false};
    // Held for the whole of start() and stop(), so a stop() during a start waits for that start to
    // finish.
    std::mutex stopMutex_;
};

void PulseAudioCapture::onContextState(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseAudioCapture*>(self)->mainloop_, 0);
}

// A known name gives a call with eol 0 and then a closing call with eol set; an unknown one gives
// just a closing call without info. Done but not found therefore means there is no such source.
void PulseAudioCapture::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self)
{
    auto* me = static_cast<PulseAudioCapture*>(self);
    if (eol != 0 || info == nullptr)
        me->sourceQueryDone_ = true;
    else
        me->sourceFound_ = true;
    pa_threaded_mainloop_signal(me->mainloop_, 0);
}

// running_ is still false during start() and already false in stop(), so the warning is kept for a
// stream lost in mid-capture.
void PulseAudioCapture::onStreamState(pa_stream* s, void* self)
{
    auto* me = static_cast<PulseAudioCapture*>(self);
    // A source that goes away mid-cast (the sink unloaded, the server restarted) ends the sound.
    if (me->running_.load() && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
        VLOG_WARN("audio capture: the recording stream ended");
    pa_threaded_mainloop_signal(me->mainloop_, 0);
}

void PulseAudioCapture::onStreamRead(pa_stream* s, size_t, void* self)
{
    auto* me = static_cast<PulseAudioCapture*>(self);
    while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t length = 0;
        if (pa_stream_peek(s, &data, &length) < 0)
            return;
        // Length 0 means the buffer is empty. Return before the drop, which is valid only after a
        // peek that yielded a fragment or a hole.
        if (length == 0)
            return;
        // data == nullptr is a hole in the stream: nothing to deliver, but it must be dropped.
        if (data != nullptr && me->handler_)
            me->handler_(static_cast<const uint8_t*>(data), length);
        // Releases the fragment and ends the life of data; without it the next peek would return
        // the same fragment again.
        pa_stream_drop(s);
    }
}

// Enter with the loop locked; it is locked again on return, also after a time-out. The deadline
// covers one call, and start() makes three, so a slow server can hold it for about 15 seconds.
bool PulseAudioCapture::waitLocked(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Woken by the callbacks; the time-out guards against a server that never answers.
        pa_threaded_mainloop_unlock(mainloop_);
        // The loop's thread needs the lock to run callbacks, so the state can change only in this
        // gap. A change is noticed about 2 ms late at worst.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pa_threaded_mainloop_lock(mainloop_);
    }
    return true;
}

AudioCapture::Result PulseAudioCapture::start(const std::string& uniqueId, PcmHandler handler)
{
    std::lock_guard stopLock(stopMutex_);
    // A start while running changes nothing: the first source and handler stay in use.
    if (running_.load())
        return Result::Started;
    const std::string sourceName = sourceNameForUniqueId(uniqueId);
    if (sourceName.empty())
        return Result::DeviceNotFound;

    // Until the loop's thread runs and the lock is taken, failures are released by hand, because
    // teardownLocked() expects a locked loop.
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr)
        return Result::Failed;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Vorlix");
    if (context_ == nullptr) {
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
        return Result::Failed;
    }
    pa_context_set_state_callback(context_, &onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        VLOG_WARN("audio capture: no sound server ({})", pa_strerror(pa_context_errno(context_)));
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
        return Result::ServerUnavailable;
    }
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
        return Result::Failed;
    }

    pa_threaded_mainloop_lock(mainloop_);
    auto contextSettled = [this] {
        const pa_context_state_t st = pa_context_get_state(context_);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    };
    // The wait also ends when the connection fails, so the state is read again to tell success
    // from failure.
    if (!waitLocked(contextSettled) || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        VLOG_WARN("audio capture: sound server not reachable");
        teardownLocked();
        return Result::ServerUnavailable;
    }

    sourceFound_ = false;
    sourceQueryDone_ = false;
    // The unref gives up only this reference; the request goes on and its callback still comes.
    if (pa_operation* op =
            pa_context_get_source_info_by_name(context_, sourceName.c_str(), &onSourceInfo, this))
        pa_operation_unref(op);
    else
        sourceQueryDone_ = true;
    if (!waitLocked([this] { return sourceQueryDone_; }) || !sourceFound_) {
        teardownLocked();
        return Result::DeviceNotFound;
    }

    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(kSampleRate),
                              static_cast<uint8_t>(kChannels)};
    stream_ = pa_stream_new(context_, "Vorlix cast sound", &spec, nullptr);
    if (stream_ == nullptr) {
        teardownLocked();
        return Result::Failed;
    }
    // Set before connecting, because sound can reach the handler before start() has returned.
    handler_ = std::move(handler);
    pa_stream_set_state_callback(stream_, &onStreamState, this);
    pa_stream_set_read_callback(stream_, &onStreamRead, this);
    // Small fragments: about 10 ms of sound per read keeps the cast's delay low.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // 10 ms at 44100 Hz is 441 frames; at 4 bytes each (two 16-bit channels) that is 1764 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    // ADJUST_LATENCY asks the server to fit the source's latency to fragsize; DONT_MOVE keeps the
    // stream from being moved to another source.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, sourceName.c_str(), &attr, flags) < 0) {
        teardownLocked();
        return Result::Failed;
    }
    auto streamSettled = [this] {
        const pa_stream_state_t st = pa_stream_get_state(stream_);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    };
    if (!waitLocked(streamSettled) || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        VLOG_WARN("audio capture: recording from {} failed", sourceName);
        teardownLocked();
        return Result::Failed;
    }
    running_.store(true);
    pa_threaded_mainloop_unlock(mainloop_);
    VLOG_INFO("audio capture started on {}", sourceName);
    return Result::Started;
}

// Called with the loop locked; returns with everything released.
void PulseAudioCapture::teardownLocked()
{
    if (stream_ != nullptr) {
        // Callbacks are cleared first so that disconnecting does not call back into this object.
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        // No wait for the server's answer: a suspended source may take long to confirm.
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // The loop's thread needs the lock to finish, so stopping it with the lock held would
    // deadlock.
    pa_threaded_mainloop_unlock(mainloop_);
    // Joins the loop's thread: no callback runs after this.
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    handler_ = nullptr;
}

void PulseAudioCapture::stop()
{
    std::lock_guard stopLock(stopMutex_);
    // A repeated stop() leaves here, before it would use a null mainloop_.
    if (!running_.exchange(false))
        return;
    // Callbacks run with the loop locked, so taking the lock waits for a handler call in progress.
    pa_threaded_mainloop_lock(mainloop_);
    teardownLocked();
    VLOG_INFO("audio capture stopped");
}

} // namespace

std::unique_ptr<AudioCapture> AudioCapture::create()
{
    return std::make_unique<PulseAudioCapture>();
}

std::string AudioCapture::sourceNameForUniqueId(const std::string& uniqueId)
{
    // "VorlixEngine:0" gives the user default when it is set and not empty, else
    // "VorlixAudio.monitor". Another id, such as "VorlixEngine:1", gives "", which start() reports
    // as DeviceNotFound.
    if (uniqueId == kEngineUniqueId) {
        if (auto configured = UserDefaults::standard().string(kEngineSourceKey);
            configured && !configured->empty())
            return *configured;
        return kEngineDefaultSource;
    }
    return {};
}
