// The older receivers' preview over UDP: a JPEG made by ffmpeg, served in pieces by the receiver
// emulator, arrives byte for byte; lost, repeated and reordered pieces deliver nothing; only the
// receiver asked is listened to.
#include "HostPreview/ImageLoader.h"

#include "Discovery/EmulatorProcess.h"
#include "ReceiverTestTools.h"
#include "support/MainLoop.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace receivertest;
using namespace std::chrono_literals;

namespace {

// Runs ImageLoader against two kinds of sender: an emulator process told to deliver, lose, repeat
// or reorder pieces, and a pair of plain UDP sockets fed with hand-built replies. In both tests a
// Pictures object is set as the delegate before start() and keeps a copy of each JPEG it is
// handed. The tests turn the main loop until something has arrived or a time has passed, then look
// at what was kept. The delegate is a local of the test, so it is taken away again before stop().
struct Pictures : NSPreviewImageDelegate
{
    std::vector<std::vector<uint8_t>> received;
    void onImageCaptured(const std::vector<uint8_t>& jpeg) override { received.push_back(jpeg); }
};

std::string makeJpeg()
{
    const std::string path = makeTempDir() + "/picture.jpg";
    const ToolResult r = runTool({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=640x360", "-frames:v", "1", "-q:v", "2", path},
                                 {}, true);
    EXPECT_EQ(r.status, 0) << r.output;
    return path;
}

// Reads the count afresh from the emulator's status file. A file that cannot be opened, or one
// without these keys, counts as 0, so a caller can poll before the emulator has written anything.
int64_t screenCaps(const EmulatorProcess& emulator)
{
    QFile status(QString::fromStdString(emulator.stateDir() + "/status.json"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QJsonObject root = QJsonDocument::fromJson(status.readAll()).object();
    return root.value("protocols").toObject().value("preview").toObject().value("screen_caps").toInteger();
}

// Big-endian, highest byte first: 3000 is 0x00000BB8 and is stored as 00 00 0B B8. The vector must
// already reach at + 3, as nothing here grows it.
void put(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

} // namespace

TEST(ImageLoader, AJpegServedInPiecesArrivesByteForByteOnlyWhenEveryPieceCameInOrder)
{
    const std::string path = makeJpeg();
    const std::string expected = readFile(path);
    // At 1000 bytes a piece, 3001 bytes or more make at least four pieces, so there are middle
    // pieces to lose, repeat or swap.
    ASSERT_GT(expected.size(), 3000u); // several pieces
    struct Case
    {
        const char* mode;
        bool delivered;
    } cases[] = {{"normal", true}, {"lost", false}, {"repeated", false}, {"reordered", false}};
    for (const auto& c : cases) {
        EmulatorProcess emulator;
        const uint16_t port = EmulatorProcess::freePort("127.0.0.1");
        ASSERT_TRUE(emulator.start("127.0.0.1", EmulatorProcess::freePort("127.0.0.1"),
                                   {"--only", "control,discovery,preview", "--discovery-port",
                                    QString::number(port), "--preview-jpeg", QString::fromStdString(path),
                                    "--preview-piece-size", "1000", "--preview-jpeg-mode", c.mode}))
            << c.mode;
        Pictures pictures;
        auto loader = ImageLoader::initwith("127.0.0.1", port);
        loader->setPreviewDelegate(&pictures);
        loader->start();
        if (c.delivered) {
            EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return pictures.received.size() >= 2; }, 10s))
                << c.mode;
        } else {
            // Enough whole answers for two pictures to have been put together.
            EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screenCaps(emulator) >= 4; }, 10s))
                << c.mode;
            // The count can reach 4 before the last answer has been read here; this gives its
            // pieces time to come in.
            testsupport::runMainLoopFor(100ms);
        }
        loader->setPreviewDelegate(nullptr);
        loader->stop();
        EXPECT_EQ(!pictures.received.empty(), c.delivered) << c.mode;
        for (const auto& picture : pictures.received)
            EXPECT_EQ(std::string(picture.begin(), picture.end()), expected) << c.mode;
    }
}

TEST(ImageLoader, RepliesFromAnotherAddressAreIgnored)
{
    // The receiver asked is 127.0.0.1; a second socket on 127.0.0.2 answers first, then the receiver.
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress("127.0.0.1"), 0));
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.2"), 0));
    Pictures pictures;
    auto loader = ImageLoader::initwith("127.0.0.1", receiver.localPort());
    loader->setPreviewDelegate(&pictures);
    loader->start();

    std::string jpeg(3000, 'j');
    jpeg[0] = char(0xFF), jpeg[1] = char(0xD8), jpeg[2998] = char(0xFF), jpeg[2999] = char(0xD9);
    // Sends the same picture twice, since the first one only sets up the assembler's buffer. Each
    // picture is three datagrams of a 44-byte header and 1000 bytes; piece 1 carries bytes 1000 to
    // 1999 and names 2 as the last index.
    const auto answer = [&](QUdpSocket& from, const QHostAddress& to, uint16_t toPort) {
        for (int picture = 0; picture < 2; ++picture) {
            for (uint32_t i = 0; i < 3; ++i) {
                std::vector<uint8_t> d(44, 0);
                put(d, 0, 1);
                put(d, 16, 3000);
                put(d, 20, i);
                put(d, 24, 2);
                put(d, 36, 1000);
                d.insert(d.end(), jpeg.begin() + i * 1000, jpeg.begin() + (i + 1) * 1000);
                from.writeDatagram(reinterpret_cast<const char*>(d.data()), qint64(d.size()), to, toPort);
            }
        }
    };
    QHostAddress asker;
    quint16 askerPort = 0;
    // The loader's own port is known only from its request, so nothing can be answered before one
    // has come in.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return receiver.hasPendingDatagrams(); }, 5s));
    QByteArray request(int(receiver.pendingDatagramSize()), 0);
    receiver.readDatagram(request.data(), request.size(), &asker, &askerPort);
    ASSERT_EQ(request.size(), 50);
    EXPECT_EQ(request.mid(20, 12), QByteArray("getScreenCap"));
    EXPECT_EQ(uint8_t(request[3]), 26);

    // The stranger sends exactly what the receiver sends later, to the same port. The sender's
    // address is the one difference, so the later delivery shows that the datagrams themselves
    // were good.
    answer(stranger, asker, askerPort);
    testsupport::runMainLoopFor(300ms);
    EXPECT_TRUE(pictures.received.empty());
    answer(receiver, asker, askerPort);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !pictures.received.empty(); }, 5s));
    loader->setPreviewDelegate(nullptr);
    loader->stop();
    ASSERT_FALSE(pictures.received.empty());
    EXPECT_EQ(std::string(pictures.received[0].begin(), pictures.received[0].end()), jpeg);
}
