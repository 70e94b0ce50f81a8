#pragma once

#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBuffer.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderDelegate.h"
#include "Platform/VideoDecoder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Timer;

// The one host-preview decoder: takes the mirror stream's codec configuration and pictures
// on the built-in receiver's thread, decodes them there and hands each picture to its
// delegate on the main thread.
class H264Decoder : public H264DecoderBufferDelegate, public std::enable_shared_from_this<H264Decoder>
{
public:
    // The address (mHostIp) of the chosen receiver, read from any thread; nothing when none is chosen.
    using ChosenAddressSource = std::function<std::optional<std::string>()>;

    static std::shared_ptr<H264Decoder> init();
    ~H264Decoder() override;

    // Where the decoder learns the chosen receiver (VorlixGlobal's chosen Device when unset);
    // must be thread-safe. Process-wide.
    static void setChosenAddressSource(ChosenAddressSource source);
    // Whether the session runs in safe mode (VorlixGlobal when unset); thread-safe. Process-wide.
    static void setSafeModeSource(std::function<bool()> source);
    // True when the peer text equals the chosen receiver's address.
    static bool isChosenPeer(const std::string& peer);

    // flag 0: codec configuration, 1: picture data. The mirror-stream thread.
    void decodeFrameData(const uint8_t* data, uint32_t dataLen, uint32_t firstFrameFlag,
                         const std::string& ipAddr);
    void decoderBuffer(H264DecoderBuffer* buffer, const uint8_t* data, size_t length,
                       int32_t naluType) override;

    void exitPreviewForAbnormalBySelf();

    // First-frame watchdog on the main thread.
    void startDetectFirstFrame();
    void detectFirstFrameFunc();
    void stopDetectFirstFrame();
    void stopDetectFirstFrameTimer();

    // Ends the decoding session; the next codec configuration makes a new one.
    void destroy();

    void setDelegate(const std::weak_ptr<H264DecoderDelegate>& delegate);
    std::shared_ptr<H264DecoderDelegate> delegate() const;
    // Clears the delegate when it is still this one (a window going away); under the delegate lock,
    // so no picture or notice reaches it afterwards.
    void clearDelegateIf(const H264DecoderDelegate* delegate);

    bool isReceiveFirstFrame() const { return m_isReceiveFirstFrame; }
    bool deocderSessionInitialize() const { return m_deocderSessionInitialize; }

private:
    H264Decoder();
    void initializeDecoder();
    std::shared_ptr<const VideoDecoder::Picture> decodeH264Data(const uint8_t* data, size_t length,
                                                                int32_t naluType);
    void dispatchPixelBuffer(const std::shared_ptr<const VideoDecoder::Picture>& picture);
    void report(int64_t result);

    // Guards decoding, configuration and destroy (the mirror thread against the main thread).
    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_spsData;
    bool m_isReceiveSPS = false;
    std::vector<uint8_t> m_ppsData;
    bool m_isReceivePPS = false;
    std::unique_ptr<VideoDecoder> m_deocderSession;
    std::atomic<bool> m_deocderSessionInitialize{false};
    int64_t m_discardCount = 0;
    H264DecoderBuffer m_decoderBuffer;

    mutable std::mutex m_delegateMutex;
    std::weak_ptr<H264DecoderDelegate> m_delegate;

    std::atomic<bool> m_isReceiveFirstFrame{false};
    // Main thread only.
    std::unique_ptr<Timer> m_detectFirstFrameTimer;
    int64_t m_detectFirstFrameCount = 0;
};
