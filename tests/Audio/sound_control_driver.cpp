// Runs the sound and reverse-control parts of one cast against a receiver, without the
// RTSP-style session: the audio session sends to the given data port and reverse control
// connects to port 52020. Prints what happened and exits 0 after the given time.
//
//   sound_control_driver --receiver IP --seconds N [--audio-port P] [--no-audio] [--no-reverse]

#include "Audio/AudioSession.h"
#include "Platform/DispatchQueue.h"
#include "RemoteControl/RemoteController.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    std::string receiver;
    double seconds = 5;
    int audioPort = 7010;
    bool audio = true;
    bool reverse = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--receiver")
            receiver = next();
        else if (a == "--seconds")
            seconds = std::atof(next().c_str());
        else if (a == "--audio-port")
            audioPort = std::atoi(next().c_str());
        else if (a == "--no-audio")
            audio = false;
        else if (a == "--no-reverse")
            reverse = false;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (receiver.empty()) {
        std::fprintf(stderr,
                     "usage: %s --receiver IP --seconds N [--audio-port P] [--no-audio] [--no-reverse]\n",
                     argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    std::unique_ptr<AudioSession> session;
    std::unique_ptr<RemoteController> controller;
    if (reverse) {
        controller = std::make_unique<RemoteController>(receiver);
        controller->startController();
    }
    if (audio) {
        session = std::make_unique<AudioSession>(receiver, audioPort);
        session->start();
        std::printf("audio capturing %d\n", session->isCapturing() ? 1 : 0);
        std::fflush(stdout);
    }
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
        if (session)
            session->stop();
        if (controller)
            controller->stopController();
        std::printf("stopped\n");
        std::fflush(stdout);
        app.quit();
    });
    app.exec();
    session.reset();
    controller.reset();
    return 0;
}
