/*
 * Adds a RandR monitor to the right of the existing ones, enlarging the X screen when there is no
 * room, and takes it away again when the object is destroyed. create() runs open(), which
 * connects, has placeMonitor() change the server, then subscribes to change events and starts a
 * small shell process as the watcher. Later events go from the socket notifier through
 * drainEvents() to the change callback. Xlib and xcb share one connection. Displays of the same
 * name are linked through owners(), which decides who may undo the changes.
 */
#include "Platform/VirtualDisplay.h"

#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"
#include "Platform/Shell.h"

#include <QSocketNotifier>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {

class RandrVirtualDisplay;
// A monitor is known to the server by its name only: a newer display of the same name (a recast
// while the old cast object still lives) takes it over, and only the current owner removes it.
std::map<std::string, RandrVirtualDisplay*>& owners()
{
    static std::map<std::string, RandrVirtualDisplay*> m;
    return m;
}

// Xlib's default error handler ends the process; around our own requests errors are counted.
std::atomic<int> g_xErrors{0};
int countError(Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

// xcb's SetMonitor request is mis-sized in this libxcb, so set and delete go through Xlib.
bool xlibCall(Display* dpy, const std::function<void()>& call)
{
    // The first sync lets errors of earlier requests reach the previous handler, so they are not
    // blamed on this call.
    XSync(dpy, False);
    const int before = g_xErrors.load();
    auto* old = XSetErrorHandler(countError);
    call();
    // X errors arrive asynchronously; this round trip brings in those of the call while countError
    // is still installed. Without it the old handler would get them and the call would look
    // successful.
    XSync(dpy, False);
    XSetErrorHandler(old);
    return g_xErrors.load() == before;
}

class RandrVirtualDisplay final : public VirtualDisplay
{
public:
    RandrVirtualDisplay(const Description& d, ChangeCallback cb) : desc_(d), onChange_(std::move(cb)) {}

    // Only the current owner touches the server state; a display that has been taken over just
    // stops its watcher and closes its connection.
    ~RandrVirtualDisplay() override
    {
        *alive_ = false;
        notifier_.reset();
        stopWatcher();
        const auto owner = owners().find(desc_.name);
        const bool owned = owner != owners().end() && owner->second == this;
        if (owned)
            owners().erase(owner);
        if (conn_) {
            if (monitorSet_ && owned) {
                xlibCall(dpy_, [this] { XRRDeleteMonitor(dpy_, root_, atom_); });
                if (grewScreen_) {
                    // The monitor goes first, then the screen shrinks, but only while it still has
                    // the size we gave it: grown to 3200x1080 and since resized to 3840x1080, it
                    // stays as it is.
                    auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), nullptr);
                    if (g && g->width == grownW_ && g->height == grownH_)
                        setScreenSize(oldW_, oldH_);
                    free(g);
                }
                xcb_aux_sync();
            }
        }
        if (dpy_)
            XCloseDisplay(dpy_);
    }

    bool open(std::string* error)
    {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) {
            *error = "cannot open the X display";
            return false;
        }
        // Events must land in xcb's queue, since drainEvents() polls there; by default Xlib would
        // own them.
        XSetEventQueueOwner(dpy_, XCBOwnsEventQueue);
        conn_ = XGetXCBConnection(dpy_);
        const int screenNum = DefaultScreen(dpy_);
        auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
        for (int i = 0; i < screenNum && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            *error = "no X screen";
            return false;
        }
        screen_ = it.data;
        root_ = screen_->root;
        auto* v = xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr);
        const bool ok = v && (v->major_version > 1 || v->minor_version >= 5);
        free(v);
        if (!ok) {
            *error = "RandR 1.5 missing";
            return false;
        }
        // The 0 asks the server to create the atom if it is new. The same name gives the same atom
        // on every connection, so a recast display has the id of the one it replaces.
        auto* a = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, uint16_t(desc_.name.size()), desc_.name.c_str()), nullptr);
        if (!a) {
            *error = "cannot intern the monitor name";
            return false;
        }
        atom_ = a->atom;
        free(a);
        // Without applyModes there is an id but no monitor, watcher or events; geometry() stays
        // empty and the destructor finds monitorSet_ false.
        if (!desc_.applyModes)
            return true;
        if (!placeMonitor(error))
            return false;
        // Selected after placeMonitor(), so its own resizing of the screen is not reported back as
        // a change.
        xcb_randr_select_input(conn_, root_,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        xcb_flush(conn_);
        const auto* ext = xcb_get_extension_data(conn_, &xcb_randr_id);
        randrEventBase_ = ext ? ext->first_event : 0;
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drainEvents(); });
        startWatcher();
        // The server sends nothing for a new monitor: report it once it is confirmed.
        std::weak_ptr<bool> alive = alive_;
        const uint32_t id = atom_;
        // Queued, so the callback does not run inside create(); the weak pointer drops the report
        // if the display is gone by then.
        DispatchQueue::main().async([alive, this, id] {
            if (auto a = alive.lock(); a && *a && onChange_)
                onChange_(id, Add | Enabled);
        });
        return true;
    }

    uint32_t id() const override { return atom_; }
    QRect geometry() const override { return rect_; }

private:
    // Waits for a reply that the server sends only after handling the earlier requests on this
    // connection.
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    bool setScreenSize(int w, int h)
    {
        // The size in millimetres for 96 dpi, at 25.4 mm to the inch: 1920 pixels give 1920 * 254
        // / 960 = 508.
        const uint32_t mmw = uint32_t(w * 254 / 960), mmh = uint32_t(h * 254 / 960);
        auto* err = xcb_request_check(
            conn_, xcb_randr_set_screen_size_checked(conn_, root_, uint16_t(w), uint16_t(h), mmw, mmh));
        const bool ok = !err;
        free(err);
        return ok;
    }

    bool placeMonitor(std::string* error)
    {
        auto* reply = xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 0), nullptr);
        if (!reply) {
            *error = "cannot list monitors";
            return false;
        }
        int right = 0;
        bool exists = false;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            if (it.data->name == atom_) {
                exists = true;
                continue;
            }
            // The right edge of the rightmost other monitor. Our own name is skipped above, so a
            // recast is not placed beside the monitor it replaces.
            right = std::max(right, it.data->x + it.data->width);
        }
        free(reply);
        // The server takes a name once; an earlier display of ours (a recast) hands it over.
        if (exists)
            xlibCall(dpy_, [this] { XRRDeleteMonitor(dpy_, root_, atom_); });
        auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), nullptr);
        if (!g) {
            *error = "cannot read the screen size";
            return false;
        }
        oldW_ = g->width;
        oldH_ = g->height;
        free(g);
        // With a 1920x1080 monitor at x 0 and a 1280x720 request on a 1920x1080 screen, right is
        // 1920, needW 3200 and needH 1080, so only the width grows.
        const int needW = right + desc_.width;
        const int needH = std::max(oldH_, desc_.height);
        if (needW > oldW_ || needH > oldH_) {
            auto* range = xcb_randr_get_screen_size_range_reply(
                conn_, xcb_randr_get_screen_size_range(conn_, root_), nullptr);
            const bool fits = range && needW <= range->max_width && needH <= range->max_height;
            free(range);
            if (!fits || !setScreenSize(std::max(needW, oldW_), needH)) {
                *error = "the screen cannot grow to " + std::to_string(needW) + "x" + std::to_string(needH);
                return false;
            }
            grewScreen_ = true;
            grownW_ = std::max(needW, oldW_);
            grownH_ = needH;
        }
        XRRMonitorInfo* info = XRRAllocateMonitor(dpy_, 0);
        if (!info) {
            *error = "out of memory";
            return false;
        }
        info->name = atom_;
        info->primary = False;
        info->automatic = False;
        info->x = right;
        info->y = 0;
        info->width = desc_.width;
        info->height = desc_.height;
        info->mwidth = desc_.width * 254 / 960;
        info->mheight = desc_.height * 254 / 960;
        const bool accepted = xlibCall(dpy_, [&] { XRRSetMonitor(dpy_, root_, info); });
        XRRFreeMonitors(info);
        if (!accepted) {
            *error = "the server refused the monitor";
            return false;
        }
        monitorSet_ = true;
        rect_ = QRect(right, 0, desc_.width, desc_.height);
        if (auto it = owners().find(desc_.name); it != owners().end() && it->second) {
            // Taking over: the screen goes back to the size before the first of us.
            RandrVirtualDisplay* previous = it->second;
            // The size read above already includes the previous display's enlargement. If it grew
            // 1920 to 3200 and we need 3200 too, nothing grew now, yet oldW_ must become 1920 and
            // grownW_ 3200, or the extra width would stay.
            if (previous->grewScreen_) {
                if (!grewScreen_) {
                    grownW_ = previous->grownW_;
                    grownH_ = previous->grownH_;
                }
                grewScreen_ = true;
                oldW_ = previous->oldW_;
                oldH_ = previous->oldH_;
            }
        }
        // Registered before the check below: if that fails, the destructor must find us as owner
        // to delete the monitor.
        owners()[desc_.name] = this;
        // Confirm it is listed.
        bool listed = false;
        reply = xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 0), nullptr);
        for (auto it = reply ? xcb_randr_get_monitors_monitors_iterator(reply)
                             : xcb_randr_monitor_info_iterator_t{};
             reply && it.rem; xcb_randr_monitor_info_next(&it))
            listed = listed || it.data->name == atom_;
        free(reply);
        if (!listed) {
            *error = "the monitor did not appear";
            return false;
        }
        return true;
    }

    void drainEvents()
    {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            const uint8_t type = ev->response_type & 0x7F;
            uint32_t id = 0, flags = 0;
            // The base is 0 when the extension data is missing; unchecked, an X error, whose type
            // is 0, would then pass as a screen change.
            if (randrEventBase_ && type == randrEventBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
                id = root_;
                flags = DesktopShapeChanged;
            } else if (randrEventBase_ && type == randrEventBase_ + XCB_RANDR_NOTIFY) {
                auto* n = reinterpret_cast<xcb_randr_notify_event_t*>(ev);
                if (n->subCode == XCB_RANDR_NOTIFY_CRTC_CHANGE) {
                    id = n->u.cc.crtc;
                    flags = SetMode | Moved;
                } else if (n->subCode == XCB_RANDR_NOTIFY_OUTPUT_CHANGE) {
                    id = n->u.oc.output;
                    flags = n->u.oc.connection == XCB_RANDR_CONNECTION_CONNECTED ? (Add | Enabled)
                                                                                 : (Remove | Disabled);
                }
            }
            free(ev);
            if (flags && onChange_) {
                // The callback may destroy this display. Then alive_ is gone too, so expired() is
                // tested first and no member is read after it.
                std::weak_ptr<bool> alive = alive_;
                onChange_(id, flags);
                if (alive.expired() || !*alive_)
                    return;
            }
        }
    }

    void startWatcher()
    {
        // Removes the monitor once our end of its input closes, whichever way this process ends.
        // Nothing else of ours reaches it: a kept copy of a socket would hold its connection open.
        const char* display = getenv("DISPLAY");
        std::string disp = display ? display : ":0";
        Shell::SpawnOptions options;
        options.pipeStandardInput = true;
        // The shell's read blocks until a line or the end of input, and we never write a line.
        // Display and name go in as $0 and $1, so the shell does not parse them as code.
        const Shell::Child watcher = Shell::spawn(
            {"/bin/sh", "-c", "read _ ; exec xrandr -d \"$0\" --delmonitor \"$1\" >/dev/null 2>&1", disp,
             desc_.name},
            options);
        // Not fatal: the display works, but its monitor would outlast a process that dies without
        // running the destructor.
        if (watcher.pid <= 0) {
            VLOG_WARN("virtual display watcher did not start: {}", strerror(watcher.startError));
            return;
        }
        watcherPid_ = watcher.pid;
        watcherPipe_ = watcher.standardInput;
    }

    void stopWatcher()
    {
        // Killed before the pipe closes: at the end of input the watcher would delete the monitor
        // by name, which may already belong to a newer display. waitpid() leaves no zombie behind.
        if (watcherPid_ > 0) {
            kill(watcherPid_, SIGKILL);
            waitpid(watcherPid_, nullptr, 0);
            watcherPid_ = -1;
        }
        if (watcherPipe_ >= 0) {
            close(watcherPipe_);
            watcherPipe_ = -1;
        }
    }

    Description desc_;
    ChangeCallback onChange_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Display* dpy_ = nullptr;
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t atom_ = 0;
    uint8_t randrEventBase_ = 0;
    bool monitorSet_ = false;
    bool grewScreen_ = false;
    int oldW_ = 0, oldH_ = 0, grownW_ = 0, grownH_ = 0;
    QRect rect_;
    std::unique_ptr<QSocketNotifier> notifier_;
    pid_t watcherPid_ = -1;
    int watcherPipe_ = -1;
};

} // namespace

std::unique_ptr<VirtualDisplay> VirtualDisplay::create(const Description& description,
                                                       ChangeCallback onChange, std::string* error)
{
    if (description.width <= 0 || description.height <= 0 || description.name.empty()) {
        if (error)
            *error = "unusable display description";
        return nullptr;
    }
    auto d = std::make_unique<RandrVirtualDisplay>(description, std::move(onChange));
    // open() needs a string to write to, while the caller's error may be null. On failure d is
    // destroyed on return, and its destructor deletes a monitor that was already set.
    std::string why;
    if (d->open(&why))
        return d;
    if (error)
        *error = why;
    return nullptr;
}
