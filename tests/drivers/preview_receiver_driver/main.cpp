// preview_receiver_driver --peer IP --seconds N --out DIR [--config DIR]
// Runs the built-in receiver (TCP 51040 and 51030) and the preview decoder with IP as the
// chosen receiver; writes each picture as DIR/NNNNNN.bgra and a line "index width height"
// to DIR/frames.txt; exits after N seconds.
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/airplay_function_cb.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/receiver_settings.h"
#include "Platform/Log.h"
#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Gives each picture the next index, counted from 0, which names its file and starts its line in
// the list: a third picture of 1280x720 becomes 000002.bgra with the line "2 1280 720".
class PictureWriter : public H264DecoderDelegate
{
public:
    // The list's path is built from m_folder, not from the moved-from parameter, so m_folder must
    // stay declared before m_list. The folder has to exist by now, because opening the list does
    // not create it.
    explicit PictureWriter(std::string folder) : m_folder(std::move(folder)), m_list(m_folder + "/frames.txt")
    {}

    void h264Decoder(const std::shared_ptr<const VideoDecoder::Picture>& picture) override
    {
        char name[32];
        // Zero padding to six digits keeps the files in picture order when sorted by name.
        std::snprintf(name, sizeof(name), "/%06d.bgra", m_index);
        std::ofstream out(m_folder + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(picture->bgra.data()),
                  static_cast<std::streamsize>(picture->bgra.size()));
        m_list << m_index << ' ' << picture->width << ' ' << picture->height << '\n';
        // Flushed per picture so that the list can be followed while the driver is still running.
        m_list.flush();
        m_index++;
    }
    // Only reported; the length of the run stays with the timer in main.
    void exitPreview() override { std::printf("exitPreview\n"); }

private:
    std::string m_folder;
    std::ofstream m_list;
    int m_index = 0;
};

int usage()
{
    std::fprintf(stderr, "usage: preview_receiver_driver --peer IP --seconds N --out DIR [--config DIR]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string peer;
    std::string out;
    std::string config;
    double seconds = -1;
    // Reads key and value in pairs. A last key without a value is not looked at: in "--peer X
    // --out", out stays empty and the check after the loop refuses the run.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--peer") {
            peer = argv[i + 1];
        } else if (key == "--seconds") {
            // Text that is no number gives 0 here, which is refused below together with the -1
            // default.
            seconds = std::atof(argv[i + 1]);
        } else if (key == "--out") {
            out = argv[i + 1];
        } else if (key == "--config") {
            config = argv[i + 1];
        } else {
            return usage();
        }
    }
    if (peer.empty() || out.empty() || seconds <= 0) {
        return usage();
    }
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (config.empty()) {
        config = out + "/config";
    }
    std::filesystem::create_directories(config, ec);
    // Replaces the folder's mode with 0700, so only the owner can enter it.
    std::filesystem::permissions(config, std::filesystem::perms::owner_all, ec);
    receiver_settings_set_folder(config);
    Log::start(out + "/log");

    // The chosen device and the decoder are both in place before the service starts, so its
    // threads find them from the first connection on.
    auto device = std::make_shared<Device>();
    device->setMHostIp(peer);
    VorlixGlobal::setChoseDevice(device);

    // The service is handed only the raw pointer, so this shared pointer has to live until the
    // service has stopped.
    std::shared_ptr<H264Decoder> decoder = H264Decoder::init();
    auto writer = std::make_shared<PictureWriter>(out);
    decoder->setDelegate(writer);
    VorlixGlobal::setH264Decoder(decoder);

    airtune_service* service = airplay_start_service(decoder.get());
    // Printed and flushed after the start call, so a process waiting on this line knows when to go
    // on.
    std::printf("preview_receiver_driver ready\n");
    std::fflush(stdout);

    // The timer takes whole milliseconds: 2.5 seconds become 2500, and any smaller fraction is cut
    // off.
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
    const int rc = app.exec();
    // The receiver's threads call into the decoder: stop them before anything goes away.
    airplay_stop_service(service);
    // The writer is detached only now, when the service no longer feeds the decoder.
    decoder->setDelegate({});
    Log::stop();
    return rc;
}
