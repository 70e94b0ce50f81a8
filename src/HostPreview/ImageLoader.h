#pragma once

#include "HostPreview/JpegPieceAssembler.h"
#include "HostPreview/NSPreviewImageDelegate.h"
#include "HostPreview/cast_thread.h"
#include "Platform/AsyncUdpSocket.h"

#include <atomic>
#include <memory>
#include <string>

// Asks an older receiver for its screen five times a second ("getScreenCap" on UDP 48689) and
// hands every whole JPEG picture to its delegate. Made, fed and stopped on the main thread;
// the worker thread only paces the requests.
class ImageLoader : public cast_thread,
                    public AsyncUdpSocketDelegate,
                    public std::enable_shared_from_this<ImageLoader>
{
public:
    static constexpr uint16_t kReceiverPort = 48689;

    static std::shared_ptr<ImageLoader> initwith(const std::string& address, uint16_t port = kReceiverPort);
    ~ImageLoader() override;

    // Not owned; nullptr stops the deliveries.
    void setPreviewDelegate(NSPreviewImageDelegate* delegate);

    // One request; main thread.
    void getImage();

    // AsyncUdpSocketDelegate
    void udpDidReceive(AsyncUdpSocket& sock, const std::vector<uint8_t>& data, const std::string& fromHost,
                       uint16_t fromPort) override;

    const JpegPieceAssembler& assembler() const { return m_assembler; }
    uint16_t localPort() const { return m_udpSocket ? m_udpSocket->localPort() : 0; }

protected:
    void run() override;

private:
    ImageLoader(const std::string& address, uint16_t port);
    void unpack(const std::vector<uint8_t>& data);

    std::string m_ipAddress;
    uint16_t m_port;
    std::shared_ptr<AsyncUdpSocket> m_udpSocket;
    bool m_receiving = false;
    JpegPieceAssembler m_assembler;
    NSPreviewImageDelegate* m_delegate = nullptr;
};
