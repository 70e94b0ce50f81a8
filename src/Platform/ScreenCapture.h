#pragma once

#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DispatchQueue;

// Frames of one monitor of the X display (MIT-SHM grabs), with the cursor drawn in.
// DAMAGE tells when the screen changed, so unchanged pictures are not delivered twice.
// Grabs land in a small pool of reused buffers: a frame holds its buffer until it is freed,
// and with every buffer held no grab is made, so the pictures alive at once are bounded.
class ScreenCapture
{
public:
    struct Frame
    {
        int width = 0;
        int height = 0;
        int stride = 0;                  // bytes per row
        const uint8_t* pixels = nullptr; // BGRA, stride * height bytes, valid while the frame lives
        int64_t captureTimeMs = 0;       // monotonic clock at the grab
        std::shared_ptr<void> buffer;    // the pool buffer behind pixels; back in the pool when freed
    };
    enum class Result
    {
        Success,
        TemporaryError, // this grab failed; later ones may work
        PermanentError  // the display or monitor is gone
    };
    // The capture's own codes, as create() and errorCode() give them: 1 to 7 are the X
    // connection's errors (xcb_connection_has_error), the others these.
    enum ErrorCode : int
    {
        kNoError = 0,
        kMonitorNotFound = 101,
        kMonitorOutsideScreen = 102,
        kGrabRefused = 103,  // the server refused one grab
        kShortImage = 104,   // the server sent less than the monitor's area
        kNoFreeBuffer = 105, // every pool buffer is held by a frame still alive
    };
    struct Options
    {
        uint32_t monitorId = 0;         // RandR monitor name atom; 0: the primary (else first) monitor
        double minFrameInterval = 0.05; // seconds between grabs at most
        bool showCursor = true;
        bool skipUnchanged = true;      // deliver only after the monitor's area changed
        int maxInFlight = 1;            // frames handed over and not yet returned from the callback
        int bufferCount = 0;            // frames alive at once at most; 0: maxInFlight + 2
        DispatchQueue* queue = nullptr; // where the callback runs; nullptr: the capture thread
    };
    using Callback = std::function<void(Result, std::unique_ptr<Frame>)>;

    // Nothing (with the reason and the capture's own code) without a display, without the
    // monitor or without the extensions.
    static std::unique_ptr<ScreenCapture> create(const Options& options, std::string* error = nullptr,
                                                 int* code = nullptr);
    virtual ~ScreenCapture() = default;

    // Starts the capture thread on a fixed schedule of minFrameInterval. Callbacks stop before
    // stop() returns: one running on the delivery queue is waited for (unless stop() is called
    // from inside it), ones still queued are dropped.
    virtual bool start(Callback callback) = 0;
    virtual void stop() = 0;
    // One grab now, on the calling thread (not while started).
    virtual Result captureFrame(std::unique_ptr<Frame>& out) = 0;
    virtual QRect geometry() const = 0;
    // The code of the last failed grab (ErrorCode), kNoError before any.
    virtual int errorCode() const = 0;

    // The primary (else first) monitor's size in pixels; 0x0 without a display.
    static QSize mainMonitorSize();
    // The monitor with this name atom, in root coordinates; empty when absent.
    static QRect monitorGeometry(uint32_t monitorId);
};
