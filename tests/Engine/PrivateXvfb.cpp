/*
 * Starts an Xvfb child on a display number the server picks, then drives it through xrandr and a
 * direct xcb connection. The number comes back over a pipe, and start() stores it and exports it
 * as DISPLAY before run() or paint() can use it. Painted windows live as long as the one shared
 * xcb connection, which stop() closes before it ends the server.
 */
#include "PrivateXvfb.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

bool PrivateXvfb::start(int maxWidth, int maxHeight, int mainWidth, int mainHeight)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string screen = std::to_string(maxWidth) + "x" + std::to_string(maxHeight) + "x24";
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        // The write end of the pipe stays open across exec, and Xvfb writes the chosen number to
        // it followed by a newline.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-noreset",
               "-nolisten", "tcp", "+extension", "RANDR", static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    // With the parent's copy closed, a child that dies early gives end of file below instead of a
    // full poll timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 10 seconds apply to each byte, not to the whole number.
    while (poll(&p, 1, 10000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    // Also covers a failed fork: pid_ is then -1 and stop() has no process to end.
    if (number.empty()) {
        stop();
        return false;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    if (mainWidth < maxWidth || mainHeight < maxHeight) {
        const std::string mode = std::to_string(mainWidth) + "x" + std::to_string(mainHeight);
        // For 1920x1080 the timings are 1920 1928 1936 1944 and 1080 1081 1082 1083.
        // startCommand() strips the quotes, so the mode name matches the one used below.
        const std::string line = "\"" + mode + "\" 100 " + std::to_string(mainWidth) + " " +
                                 std::to_string(mainWidth + 8) + " " + std::to_string(mainWidth + 16) + " " +
                                 std::to_string(mainWidth + 24) + " " + std::to_string(mainHeight) + " " +
                                 std::to_string(mainHeight + 1) + " " + std::to_string(mainHeight + 2) + " " +
                                 std::to_string(mainHeight + 3);
        run("xrandr", "--newmode " + line);
        run("xrandr", "--addmode screen " + mode);
        if (run("xrandr", "--output screen --mode " + mode) != 0)
            return false;
    }
    return true;
}

void PrivateXvfb::stop()
{
    clearPainting();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        // Makes a second stop(), such as the one from the destructor, do nothing.
        pid_ = -1;
    }
}

int PrivateXvfb::run(const std::string& program, const std::string& args, std::string* output) const
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display_));
    p.setProcessEnvironment(env);
    p.startCommand(QString::fromStdString(program + " " + args));
    // A timeout returns -1 like a crash, and leaves output untouched.
    if (!p.waitForFinished(20000))
        return -1;
    if (output)
        *output = p.readAllStandardOutput().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool PrivateXvfb::paint(int x, int y, int w, int h, uint32_t rgb)
{
    if (!paintConn_)
        paintConn_ = xcb_connect(display_.c_str(), nullptr);
    if (!paintConn_ || xcb_connection_has_error(paintConn_))
        return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(paintConn_)).data;
    const xcb_window_t win = xcb_generate_id(paintConn_);
    // xcb wants the values in the order of their mask bits: back pixel first, then
    // override-redirect.
    const uint32_t values[2] = {rgb, 1};
    xcb_create_window(paintConn_, XCB_COPY_FROM_PARENT, win, screen->root, int16_t(x), int16_t(y),
                      uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(paintConn_, win);
    // Waiting for this reply makes a round trip, so the server has handled the create and map
    // requests before paint() returns.
    free(xcb_get_input_focus_reply(paintConn_, xcb_get_input_focus(paintConn_), nullptr));
    return true;
}

void PrivateXvfb::clearPainting()
{
    if (paintConn_) {
        xcb_disconnect(paintConn_);
        paintConn_ = nullptr;
    }
}
