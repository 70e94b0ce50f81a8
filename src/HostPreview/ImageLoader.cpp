/*
 * Polls a receiver for its screen over UDP and passes on the finished pictures. The worker loop in
 * run() posts getImage() to the main queue at each step; that call binds the socket on first use
 * and sends the command. Replies enter through udpDidReceive(), are filtered by sender, and go to
 * the assembler, whose pictures reach the delegate.
 */
#include "HostPreview/ImageLoader.h"

#include "Discovery/UdpCommandMessage.h"
#include "HostPreview/PreviewScheduler.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"

#include <chrono>
#include <thread>

std::shared_ptr<ImageLoader> ImageLoader::initwith(const std::string& address, uint16_t port)
{
    return std::shared_ptr<ImageLoader>(new ImageLoader(address, port));
}

ImageLoader::ImageLoader(const std::string& address, uint16_t port) : m_ipAddress(address), m_port(port)
{
    m_udpSocket = AsyncUdpSocket::create(this);
}

ImageLoader::~ImageLoader()
{
    stop();
    if (m_udpSocket) {
        // The socket is shared, so its pointer back to this object is cleared before closing.
        m_udpSocket->setDelegate(nullptr);
        m_udpSocket->close();
    }
}

void ImageLoader::setPreviewDelegate(NSPreviewImageDelegate* delegate)
{
    m_delegate = delegate;
}

void ImageLoader::run()
{
    // A monotonic clock: a wall-clock step must neither stall the requests nor flood them.
    double last = 0;
    bool first = true;
    // A request still queued when the loader is destroyed finds the weak pointer empty and does
    // nothing.
    std::weak_ptr<ImageLoader> weak = weak_from_this();
    while (isRunning()) {
        const double now = PreviewScheduler::nowMilliseconds();
        if (first || now - last >= 200) {
            first = false;
            DispatchQueue::main().async([weak] {
                if (auto self = weak.lock())
                    self->getImage();
            });
            last = PreviewScheduler::nowMilliseconds();
        } else {
            // With last at 1000 and now at 1050 this sleeps 151 ms. The extra millisecond covers
            // the fraction lost in the cast, so the wake comes at least 200 ms after the request.
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(last - now + 201)));
        }
    }
    if (PreviewScheduler::nowMilliseconds() - last <= 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void ImageLoader::getImage()
{
    if (!m_udpSocket)
        return;
    const UdpCommandMessage message = buildUdpCommandMessage(kUdpCommandGetScreenCap, "getScreenCap");
    // The flag is set only after both calls succeed, so a failed attempt is repeated by the next
    // request.
    if (!m_receiving) {
        SocketError error;
        // Binds the system's choice of port; the replies come back to it.
        if (!m_udpSocket->bind(0, &error) || !m_udpSocket->beginReceiving(&error)) {
            VLOG_ERROR("host preview image socket cannot receive: {}", error.message);
            return;
        }
        m_receiving = true;
    }
    m_udpSocket->enableBroadcast(true, nullptr);
    m_udpSocket->sendTo(std::vector<uint8_t>(message.begin(), message.end()), m_ipAddress, m_port, -1.0, 9);
}

void ImageLoader::udpDidReceive(AsyncUdpSocket&, const std::vector<uint8_t>& data,
                                const std::string& fromHost, uint16_t)
{
    if (!isRunning())
        return;
    // Pictures come only from the receiver asked.
    if (fromHost != m_ipAddress)
        return;
    unpack(data);
}

void ImageLoader::unpack(const std::vector<uint8_t>& data)
{
    // Fed even with no delegate, so the piece count keeps up with the replies.
    std::optional<std::vector<uint8_t>> picture = m_assembler.unpack(data.data(), data.size());
    if (picture && isRunning() && m_delegate)
        m_delegate->onImageCaptured(*picture);
}
