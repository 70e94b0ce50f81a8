#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Capture of an audio device as 44.1 kHz, 16-bit, interleaved stereo PCM (little-endian).
// Devices are named by their unique id; "VorlixEngine:0" is the monitor of the sink "VorlixAudio".
class AudioCapture
{
public:
    enum class Result
    {
        Started,
        DeviceNotFound,    // no capture device with that unique id
        ServerUnavailable, // no sound server to talk to
        Failed             // the device exists but the stream could not be started
    };
    // Called on the capture thread with bytes that are only valid during the call.
    using PcmHandler = std::function<void(const uint8_t* data, size_t length)>;

    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;

    static std::unique_ptr<AudioCapture> create();

    // The sound server's source name behind a unique id (server names cannot hold ':'), from a
    // built-in table; the user default "VorlixEngineSourceName" overrides the entry of "VorlixEngine:0".
    // Empty when the id is unknown.
    static std::string sourceNameForUniqueId(const std::string& uniqueId);

    virtual ~AudioCapture() = default;

    virtual Result start(const std::string& uniqueId, PcmHandler handler) = 0;
    // Returns once no handler call is running or can still come; never call it from the handler.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};
