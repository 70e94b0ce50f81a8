/*
 * Decodes the mirror stream of the chosen receiver and hands its pictures to a delegate.
 * decodeFrameData() takes m_mutex and pushes the bytes into m_decoderBuffer, which splits them and
 * calls decoderBuffer() back on the same thread. Parameter sets are only stored there; the next
 * other unit builds the session from them and is decoded, and its picture is posted to the main
 * queue for the delegate. Apart from this, a repeating main-thread timer reports whether a
 * configuration has arrived. The delegate has its own lock, so handing over a picture does not
 * wait for decoding.
 */
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"

#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"
#include "Platform/Timer.h"
#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"

namespace {

std::mutex g_sourceMutex;
H264Decoder::ChosenAddressSource g_chosenAddressSource;
std::function<bool()> g_safeModeSource;

} // namespace

std::shared_ptr<H264Decoder> H264Decoder::init()
{
    return std::shared_ptr<H264Decoder>(new H264Decoder());
}

H264Decoder::H264Decoder()
{
    m_decoderBuffer.setDelegate(this);
}

H264Decoder::~H264Decoder()
{
    // Not inside the timer's callback here, and the main queue may be gone already.
    if (m_detectFirstFrameTimer) {
        m_detectFirstFrameTimer->invalidate();
        m_detectFirstFrameTimer.reset();
    }
}

void H264Decoder::setChosenAddressSource(ChosenAddressSource source)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_chosenAddressSource = std::move(source);
}

void H264Decoder::setSafeModeSource(std::function<bool()> source)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_safeModeSource = std::move(source);
}

bool H264Decoder::isChosenPeer(const std::string& peer)
{
    // Copied out so that the source runs without the lock held.
    ChosenAddressSource source;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        source = g_chosenAddressSource;
    }
    std::optional<std::string> chosen;
    if (source) {
        chosen = source();
    } else if (std::shared_ptr<Device> device = VorlixGlobal::getChoseDevice()) {
        chosen = device->mHostIp();
    }
    // With no receiver chosen, or an empty address, nobody matches, not even an empty peer.
    return chosen && !chosen->empty() && *chosen == peer;
}

void H264Decoder::decodeFrameData(const uint8_t* data, uint32_t dataLen, uint32_t firstFrameFlag,
                                  const std::string& ipAddr)
{
    if (!data || !isChosenPeer(ipAddr)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (firstFrameFlag == 0) {
        // Set before the data is parsed: the watchdog learns that a configuration came, not that
        // it could be decoded.
        m_isReceiveFirstFrame = true;
        m_discardCount = 5;
        VLOG_INFO("<--here receiver a first frame len = {}-->", dataLen);
        // Stops decoding with the old session until initializeDecoder() has built one from new
        // parameter sets.
        m_deocderSessionInitialize = false;
        m_decoderBuffer.pushFirstFrameData(data, dataLen);
    } else if (firstFrameFlag == 1) {
        m_decoderBuffer.pushNotFirstFrameData(data, dataLen);
    }
}

// Called synchronously from within decodeFrameData, so m_mutex is held.
void H264Decoder::decoderBuffer(H264DecoderBuffer*, const uint8_t* data, size_t length, int32_t naluType)
{
    if (length < 4) {
        return;
    }
    if (naluType == 7) {
        // The first 4 bytes are the length prefix put on by H264DecoderBuffer; the session is
        // configured with the bare parameter set.
        m_spsData.assign(data + 4, data + length);
        m_isReceiveSPS = true;
        return;
    }
    if (naluType == 8) {
        m_ppsData.assign(data + 4, data + length);
        m_isReceivePPS = true;
        return;
    }
    initializeDecoder();
    if (!m_deocderSessionInitialize) {
        return;
    }
    std::shared_ptr<const VideoDecoder::Picture> picture = decodeH264Data(data, length, naluType);
    if (!picture) {
        return;
    }
    // Dropped only after decoding, because later pictures may be predicted from these. A count of
    // 5 swallows the first five pictures and the sixth is posted.
    if (m_discardCount > 0) {
        m_discardCount--;
        return;
    }
    std::shared_ptr<const VideoDecoder::Picture> shared = std::move(picture);
    std::weak_ptr<H264Decoder> weakSelf = weak_from_this();
    DispatchQueue::main().async([weakSelf, shared]() {
        if (auto self = weakSelf.lock()) {
            self->dispatchPixelBuffer(shared);
        }
    });
}

void H264Decoder::initializeDecoder()
{
    // Returns at once unless both an SPS and a PPS have come since the last successful build, so
    // an ordinary picture unit keeps the running session.
    if (!m_isReceiveSPS || !m_isReceivePPS) {
        return;
    }
    m_deocderSessionInitialize = false;
    m_deocderSession.reset();
    auto session = std::make_unique<VideoDecoder>();
    const int status = session->configure(m_spsData, m_ppsData);
    // On failure the two flags stay set, so the next unit tries the same parameter sets again.
    if (status != 0) {
        VLOG_CONSOLE("here reset decoder session failed status={}", status);
        return;
    }
    m_deocderSession = std::move(session);
    m_deocderSessionInitialize = true;
    m_isReceiveSPS = false;
    m_isReceivePPS = false;
}

std::shared_ptr<const VideoDecoder::Picture> H264Decoder::decodeH264Data(const uint8_t* data, size_t length,
                                                                         int32_t naluType)
{
    std::shared_ptr<const VideoDecoder::Picture> picture;
    if (!m_deocderSessionInitialize || !m_deocderSession) {
        return picture;
    }
    const int status = m_deocderSession->decode(data, length, picture);
    if (status != 0) {
        VLOG_CONSOLE("H264 Decoder: decoder failed:{} naluType:{}", status, naluType);
    }
    return picture;
}

void H264Decoder::dispatchPixelBuffer(const std::shared_ptr<const VideoDecoder::Picture>& picture)
{
    if (!picture) {
        VLOG_CONSOLE("pixel buffer to play is null~");
        return;
    }
    if (auto d = delegate()) {
        d->h264Decoder(picture);
    }
}

void H264Decoder::exitPreviewForAbnormalBySelf()
{
    if (auto d = delegate()) {
        VLOG_INFO("here receive host preview abnormal stop!");
        d->exitPreview();
    }
}

void H264Decoder::startDetectFirstFrame()
{
    m_isReceiveFirstFrame = false;
    m_detectFirstFrameCount = 0;
    stopDetectFirstFrameTimer();
    bool safeMode = false;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        safeMode = g_safeModeSource ? g_safeModeSource() : VorlixGlobal::getIsSafeMode();
    }
    std::weak_ptr<H264Decoder> weakSelf = weak_from_this();
    m_detectFirstFrameTimer = Timer::scheduled(safeMode ? 6.0 : 4.0, true, [weakSelf]() {
        if (auto self = weakSelf.lock()) {
            self->detectFirstFrameFunc();
        }
    });
}

void H264Decoder::detectFirstFrameFunc()
{
    if (m_isReceiveFirstFrame) {
        stopDetectFirstFrameTimer();
        report(0);
        return;
    }
    m_detectFirstFrameCount++;
    // The first two ticks without a configuration report 1 and 2, the third reports -1 and ends
    // the watch: -1 comes about 12 seconds after the start, or 18 in safe mode.
    if (m_detectFirstFrameCount < 3) {
        report(m_detectFirstFrameCount);
        return;
    }
    // Stopped before reporting, so a delegate that starts a new watch from the callback does not
    // lose its timer.
    stopDetectFirstFrameTimer();
    report(-1);
}

void H264Decoder::report(int64_t result)
{
    if (auto d = delegate()) {
        d->detectFirstFrameResult(result);
    }
}

void H264Decoder::stopDetectFirstFrame()
{
    m_isReceiveFirstFrame = false;
    m_detectFirstFrameCount = 0;
    stopDetectFirstFrameTimer();
}

void H264Decoder::stopDetectFirstFrameTimer()
{
    // The move empties the member at once, so a new timer can be stored while the old one waits to
    // be freed.
    if (m_detectFirstFrameTimer) {
        m_detectFirstFrameTimer->invalidate();
        // This may run inside the timer's own callback: free it afterwards.
        std::shared_ptr<Timer> old(std::move(m_detectFirstFrameTimer));
        DispatchQueue::main().async([old]() {});
    }
}

void H264Decoder::destroy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A configuration not yet built into a session stays pending here, and the next picture unit
    // will build from it.
    if (!m_deocderSessionInitialize) {
        return;
    }
    m_deocderSessionInitialize = false;
    m_deocderSession.reset();
}

void H264Decoder::setDelegate(const std::weak_ptr<H264DecoderDelegate>& delegate)
{
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    m_delegate = delegate;
}

std::shared_ptr<H264DecoderDelegate> H264Decoder::delegate() const
{
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    return m_delegate.lock();
}

void H264Decoder::clearDelegateIf(const H264DecoderDelegate* delegate)
{
    // Released after the lock: the last reference may be a window whose destructor calls here.
    std::shared_ptr<H264DecoderDelegate> current;
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    current = m_delegate.lock();
    // When this is called from the delegate's own destructor, lock() already gives null, so the
    // first test clears it. Another live delegate is left in place.
    if (!current || current.get() == delegate)
        m_delegate.reset();
}
