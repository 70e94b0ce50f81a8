#include "Platform/ScreenCapture.h"

#include "Platform/DispatchQueue.h"
#include "Platform/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <vector>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace {

using Clock = std::chrono::steady_clock;

struct XConnection
{
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;

    bool open()
    {
        int screenNum = 0;
        conn = xcb_connect(nullptr, &screenNum);
        if (!conn || xcb_connection_has_error(conn))
            return false;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; i < screenNum && it.rem; ++i)
            xcb_screen_next(&it);
        screen = it.rem ? it.data : nullptr;
        return screen != nullptr;
    }
    ~XConnection()
    {
        if (conn)
            xcb_disconnect(conn);
    }
};

// monitorId 0: the primary monitor, else the first one.
QRect findMonitor(xcb_connection_t* conn, xcb_window_t root, uint32_t monitorId)
{
    QRect found;
    auto* reply = xcb_randr_get_monitors_reply(conn, xcb_randr_get_monitors(conn, root, 1), nullptr);
    if (!reply)
        return found;
    QRect first;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        const QRect r(m->x, m->y, m->width, m->height);
        if (monitorId) {
            if (m->name == monitorId) {
                found = r;
                break;
            }
            continue;
        }
        if (first.isEmpty())
            first = r;
        if (m->primary) {
            found = r;
            break;
        }
    }
    if (!monitorId && found.isEmpty())
        found = first;
    free(reply);
    return found;
}

// Reused grab buffers: shared-memory segments attached to the server where MIT-SHM works,
// else plain memory that the image reply is copied into.
class BufferPool
{
public:
    struct Slot
    {
        uint8_t* addr = nullptr;
        size_t size = 0;
        bool shm = false;
        xcb_shm_seg_t seg = 0;
        bool inUse = false;
    };

    BufferPool(size_t bytes, int count) : bytes_(bytes), count_(std::max(count, 1)) {}
    ~BufferPool()
    {
        for (auto& s : slots_) {
            if (s->shm)
                shmdt(s->addr);
            else
                std::free(s->addr);
        }
    }

    // A free slot, made on first need; nothing when every slot is held.
    Slot* acquire(xcb_connection_t* conn, bool useShm)
    {
        std::lock_guard lock(mutex_);
        for (auto& s : slots_) {
            if (!s->inUse) {
                s->inUse = true;
                return s.get();
            }
        }
        if (int(slots_.size()) >= count_)
            return nullptr;
        auto slot = std::make_unique<Slot>();
        slot->size = bytes_;
        if (useShm && attachShm(conn, *slot)) {
            slot->shm = true;
        } else {
            slot->addr = static_cast<uint8_t*>(std::malloc(bytes_));
            if (!slot->addr)
                return nullptr;
        }
        slot->inUse = true;
        slots_.push_back(std::move(slot));
        return slots_.back().get();
    }

    void release(Slot* slot)
    {
        std::lock_guard lock(mutex_);
        slot->inUse = false;
    }

    int held() const
    {
        std::lock_guard lock(mutex_);
        return int(std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->inUse; }));
    }

    // The server's side of the segments; the mappings stay until the last frame is gone.
    void detachAll(xcb_connection_t* conn)
    {
        std::lock_guard lock(mutex_);
        for (auto& s : slots_) {
            if (s->shm && s->seg) {
                xcb_shm_detach(conn, s->seg);
                s->seg = 0;
            }
        }
    }

private:
    static bool attachShm(xcb_connection_t* conn, Slot& slot)
    {
        const int id = shmget(IPC_PRIVATE, slot.size, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(conn);
        xcb_generic_error_t* err =
            xcb_request_check(conn, xcb_shm_attach_checked(conn, seg, uint32_t(id), 0));
        shmctl(id, IPC_RMID, nullptr); // freed once both sides detach
        if (err) {
            free(err);
            shmdt(addr);
            return false;
        }
        slot.addr = static_cast<uint8_t*>(addr);
        slot.seg = seg;
        return true;
    }

    const size_t bytes_;
    const int count_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

struct Delivery
{
    ScreenCapture::Callback callback;
    std::atomic<int> inFlight{0};
    // Held while a callback runs on the delivery queue, so stop() can wait for it.
    std::mutex running;
    std::atomic<std::thread::id> runner{};
    bool stopped = false; // under running
};

class X11ScreenCapture final : public ScreenCapture
{
public:
    explicit X11ScreenCapture(const Options& o) : options_(o) {}

    ~X11ScreenCapture() override
    {
        stop();
        if (pool_ && x_.conn && !xcb_connection_has_error(x_.conn))
            pool_->detachAll(x_.conn);
        if (damage_)
            xcb_damage_destroy(x_.conn, damage_);
        if (x_.conn)
            xcb_flush(x_.conn);
    }

    bool open(std::string* error, int* code)
    {
        if (!x_.open()) {
            *error = "cannot open the X display";
            *code = x_.conn ? xcb_connection_has_error(x_.conn) : XCB_CONN_ERROR;
            if (*code == 0)
                *code = XCB_CONN_CLOSED_INVALID_SCREEN;
            return false;
        }
        root_ = x_.screen->root;
        rect_ = findMonitor(x_.conn, root_, options_.monitorId);
        if (rect_.isEmpty()) {
            *error = "monitor not found";
            *code = kMonitorNotFound;
            return false;
        }
        // The monitor may reach past the framebuffer while a layout change is under way.
        rect_ = rect_.intersected(QRect(0, 0, x_.screen->width_in_pixels, x_.screen->height_in_pixels));
        if (rect_.isEmpty()) {
            *error = "monitor outside the screen";
            *code = kMonitorOutsideScreen;
            return false;
        }
        auto* v = xcb_shm_query_version_reply(x_.conn, xcb_shm_query_version(x_.conn), nullptr);
        useShm_ = v != nullptr;
        free(v);
        const int count =
            options_.bufferCount > 0 ? options_.bufferCount : std::max(options_.maxInFlight, 1) + 2;
        pool_ = std::make_shared<BufferPool>(size_t(rect_.width()) * size_t(rect_.height()) * 4, count);
        setUpDamage();
        if (options_.showCursor) {
            auto* v =
                xcb_xfixes_query_version_reply(x_.conn, xcb_xfixes_query_version(x_.conn, 4, 0), nullptr);
            hasXfixes_ = v != nullptr;
            free(v);
        }
        return true;
    }

    bool start(Callback callback) override
    {
        if (thread_.joinable())
            return false;
        delivery_ = std::make_shared<Delivery>();
        delivery_->callback = std::move(callback);
        running_ = true;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() override
    {
        if (!thread_.joinable())
            return;
        running_ = false;
        thread_.join();
        if (delivery_->runner.load() == std::this_thread::get_id()) {
            // From inside the callback: it ends when it returns, nothing follows it.
            delivery_->stopped = true;
        } else {
            std::lock_guard lock(delivery_->running);
            delivery_->stopped = true;
        }
        delivery_.reset();
    }

    Result captureFrame(std::unique_ptr<Frame>& out) override
    {
        std::lock_guard lock(grabMutex_);
        return grab(out);
    }

    QRect geometry() const override { return rect_; }
    int errorCode() const override { return errorCode_.load(); }

private:
    void setUpDamage()
    {
        auto* v = xcb_damage_query_version_reply(x_.conn, xcb_damage_query_version(x_.conn, 1, 1), nullptr);
        if (!v)
            return;
        free(v);
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x_.conn, &xcb_damage_id);
        if (!ext || !ext->present)
            return;
        damageEvent_ = ext->first_event + XCB_DAMAGE_NOTIFY;
        damage_ = xcb_generate_id(x_.conn);
        xcb_damage_create(x_.conn, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
        xcb_flush(x_.conn);
    }

    Result fail(Result r, int code)
    {
        errorCode_ = code;
        return r;
    }

    Result connectionFailure()
    {
        const int code = xcb_connection_has_error(x_.conn);
        return code ? fail(Result::PermanentError, code) : fail(Result::TemporaryError, kGrabRefused);
    }

    // The grab lands in a pool buffer; false when every buffer is held.
    bool haveFreeBuffer() const { return pool_->held() < poolCount(); }
    int poolCount() const
    {
        return options_.bufferCount > 0 ? options_.bufferCount : std::max(options_.maxInFlight, 1) + 2;
    }

    Result grab(std::unique_ptr<Frame>& out)
    {
        if (const int code = xcb_connection_has_error(x_.conn))
            return fail(Result::PermanentError, code);
        BufferPool::Slot* slot = pool_->acquire(x_.conn, useShm_);
        if (!slot)
            return fail(Result::TemporaryError, kNoFreeBuffer);
        std::shared_ptr<BufferPool> pool = pool_;
        std::shared_ptr<void> held(slot,
                                   [pool](void* s) { pool->release(static_cast<BufferPool::Slot*>(s)); });
        auto frame = std::make_unique<Frame>();
        frame->width = rect_.width();
        frame->height = rect_.height();
        frame->stride = frame->width * 4;
        frame->captureTimeMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        const size_t size = size_t(frame->stride) * size_t(frame->height);
        if (slot->shm) {
            auto* reply = xcb_shm_get_image_reply(
                x_.conn,
                xcb_shm_get_image(x_.conn, root_, int16_t(rect_.x()), int16_t(rect_.y()),
                                  uint16_t(rect_.width()), uint16_t(rect_.height()), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, slot->seg, 0),
                nullptr);
            if (!reply)
                return connectionFailure();
            free(reply);
        } else {
            auto* reply = xcb_get_image_reply(
                x_.conn,
                xcb_get_image(x_.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(rect_.x()),
                              int16_t(rect_.y()), uint16_t(rect_.width()), uint16_t(rect_.height()), ~0u),
                nullptr);
            if (!reply)
                return connectionFailure();
            const int len = xcb_get_image_data_length(reply);
            if (size_t(len) < size) {
                free(reply);
                return fail(Result::TemporaryError, kShortImage);
            }
            std::memcpy(slot->addr, xcb_get_image_data(reply), size);
            free(reply);
        }
        frame->pixels = slot->addr;
        frame->buffer = std::move(held);
        if (hasXfixes_)
            drawCursor(*frame, slot->addr);
        out = std::move(frame);
        return Result::Success;
    }

    void drawCursor(const Frame& f, uint8_t* pixels)
    {
        auto* c = xcb_xfixes_get_cursor_image_reply(x_.conn, xcb_xfixes_get_cursor_image(x_.conn), nullptr);
        if (!c)
            return;
        const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(c);
        const int ox = c->x - c->xhot - rect_.x();
        const int oy = c->y - c->yhot - rect_.y();
        for (int cy = 0; cy < c->height; ++cy) {
            const int y = oy + cy;
            if (y < 0 || y >= f.height)
                continue;
            for (int cx = 0; cx < c->width; ++cx) {
                const int x = ox + cx;
                if (x < 0 || x >= f.width)
                    continue;
                const uint32_t p = px[cy * c->width + cx]; // premultiplied ARGB
                const uint32_t a = p >> 24;
                if (!a)
                    continue;
                uint8_t* d = &pixels[size_t(y) * size_t(f.stride) + size_t(x) * 4];
                const uint32_t inv = 255 - a;
                d[0] = uint8_t((p & 0xFF) + d[0] * inv / 255);
                d[1] = uint8_t(((p >> 8) & 0xFF) + d[1] * inv / 255);
                d[2] = uint8_t(((p >> 16) & 0xFF) + d[2] * inv / 255);
            }
        }
        free(c);
    }

    // Cursor moves count as changes: the pointer is part of the picture.
    bool cursorMoved()
    {
        if (!hasXfixes_)
            return false;
        auto* p = xcb_query_pointer_reply(x_.conn, xcb_query_pointer(x_.conn, root_), nullptr);
        if (!p)
            return false;
        const bool moved = p->root_x != lastPointerX_ || p->root_y != lastPointerY_;
        lastPointerX_ = p->root_x;
        lastPointerY_ = p->root_y;
        free(p);
        return moved && rect_.adjusted(-64, -64, 64, 64).contains(lastPointerX_, lastPointerY_);
    }

    bool drainEvents()
    {
        bool changed = false;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(x_.conn)) {
            if (damage_ && (ev->response_type & 0x7F) == damageEvent_) {
                auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(ev);
                if (QRect(d->area.x, d->area.y, d->area.width, d->area.height).intersects(rect_))
                    changed = true;
            }
            free(ev);
        }
        if (damage_) {
            xcb_damage_subtract(x_.conn, damage_, XCB_NONE, XCB_NONE);
            xcb_flush(x_.conn);
        }
        return changed;
    }

    void run()
    {
        const auto interval = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options_.minFrameInterval > 0 ? options_.minFrameInterval : 0.001));
        bool dirty = true;
        // A fixed schedule: each slot is the previous one plus the interval, so the time a grab
        // takes does not push the next one back. Slots missed while busy are skipped.
        auto next = Clock::now();
        const int fd = xcb_get_file_descriptor(x_.conn);
        std::shared_ptr<Delivery> delivery = delivery_;
        while (running_) {
            const auto now = Clock::now();
            if (now < next) {
                // Wake for X events too, at most every 50 ms, so a stop is seen soon.
                const auto wait = std::min<Clock::duration>(next - now, std::chrono::milliseconds(50));
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
                pollfd pfd{fd, POLLIN, 0};
                ppoll(&pfd, 1, &ts, nullptr);
                if (drainEvents())
                    dirty = true;
                continue;
            }
            next += interval;
            if (next <= now)
                next += interval * ((now - next) / interval + 1);
            if (drainEvents())
                dirty = true;
            if (const int code = xcb_connection_has_error(x_.conn)) {
                // The server went away: said at once, whether or not the screen changed.
                errorCode_ = code;
                deliver(delivery, Result::PermanentError, nullptr);
                break;
            }
            if (cursorMoved())
                dirty = true;
            if (!damage_ || !options_.skipUnchanged)
                dirty = true;
            if (!dirty || delivery->inFlight.load() >= options_.maxInFlight || !haveFreeBuffer())
                continue;
            std::unique_ptr<Frame> frame;
            Result r;
            {
                std::lock_guard lock(grabMutex_);
                r = grab(frame);
            }
            if (r == Result::Success)
                dirty = false;
            deliver(delivery, r, std::move(frame));
            if (r == Result::PermanentError)
                break;
        }
    }

    void deliver(const std::shared_ptr<Delivery>& d, Result r, std::unique_ptr<Frame> frame)
    {
        if (!options_.queue) {
            d->callback(r, std::move(frame));
            return;
        }
        d->inFlight++;
        auto shared = std::make_shared<std::unique_ptr<Frame>>(std::move(frame));
        options_.queue->async([d, r, shared]() mutable {
            {
                std::lock_guard lock(d->running);
                if (!d->stopped) {
                    d->runner = std::this_thread::get_id();
                    d->callback(r, std::move(*shared));
                    d->runner = std::thread::id();
                }
            }
            // A dropped frame goes back to the pool here, not when the queue is freed.
            shared->reset();
            d->inFlight--;
        });
    }

    Options options_;
    XConnection x_;
    xcb_window_t root_ = 0;
    QRect rect_;
    bool useShm_ = false;
    std::shared_ptr<BufferPool> pool_;
    xcb_damage_damage_t damage_ = 0;
    uint8_t damageEvent_ = 0;
    bool hasXfixes_ = false;
    int lastPointerX_ = -100000;
    int lastPointerY_ = -100000;
    std::mutex grabMutex_;
    std::atomic<bool> running_{false};
    std::atomic<int> errorCode_{kNoError};
    std::thread thread_;
    std::shared_ptr<Delivery> delivery_;
};

} // namespace

std::unique_ptr<ScreenCapture> ScreenCapture::create(const Options& options, std::string* error, int* code)
{
    auto cap = std::make_unique<X11ScreenCapture>(options);
    std::string why;
    int own = kNoError;
    if (cap->open(&why, &own))
        return cap;
    if (error)
        *error = why;
    if (code)
        *code = own;
    return nullptr;
}

QSize ScreenCapture::mainMonitorSize()
{
    XConnection x;
    if (!x.open())
        return {};
    return findMonitor(x.conn, x.screen->root, 0).size();
}

QRect ScreenCapture::monitorGeometry(uint32_t monitorId)
{
    XConnection x;
    if (!x.open() || !monitorId)
        return {};
    return findMonitor(x.conn, x.screen->root, monitorId);
}
