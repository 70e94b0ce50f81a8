#pragma once

#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DispatchQueue;

// Frames of one monitor of the X display (MIT-SHM grabs), with the cursor drawn in.
// DAMAGE tells when the screen changed, so unchanged pictures are not delivered twice.
class ScreenCapture
{
public:
    struct Frame
    {
        int width = 0;
        int height = 0;
        int stride = 0;              // bytes per row
        std::vector<uint8_t> pixels; // BGRA
        int64_t captureTimeMs = 0;   // monotonic clock at the grab
    };
    enum class Result
    {
        Success,
        TemporaryError, // this grab failed; later ones may work
        PermanentError  // the display or monitor is gone
    };
    struct Options
    {
        uint32_t monitorId = 0;         // RandR monitor name atom; 0: the primary (else first) monitor
        double minFrameInterval = 0.05; // seconds between grabs at most
        bool showCursor = true;
        bool skipUnchanged = true;      // deliver only after the monitor's area changed
        int maxInFlight = 1;            // frames handed over and not yet returned from the callback
        DispatchQueue* queue = nullptr; // where the callback runs; nullptr: the capture thread
    };
    using Callback = std::function<void(Result, std::unique_ptr<Frame>)>;

    // Nothing (with the reason) without a display, without the monitor or without the extensions.
    static std::unique_ptr<ScreenCapture> create(const Options& options, std::string* error = nullptr);
    virtual ~ScreenCapture() = default;

    // Starts the capture thread. Callbacks stop before stop() returns; ones already queued
    // on the delivery queue are dropped.
    virtual bool start(Callback callback) = 0;
    virtual void stop() = 0;
    // One grab now, on the calling thread (not while started).
    virtual Result captureFrame(std::unique_ptr<Frame>& out) = 0;
    virtual QRect geometry() const = 0;

    // The primary (else first) monitor's size in pixels; 0x0 without a display.
    static QSize mainMonitorSize();
    // The monitor with this name atom, in root coordinates; empty when absent.
    static QRect monitorGeometry(uint32_t monitorId);
};
