/*
 * Lists the sound server's sinks and reads or changes the default one. Each query that needs the
 * server opens its own PulseSession, which connects in its constructor and disconnects in its
 * destructor, so no connection is kept between calls. There is no extra thread: libpulse callbacks
 * run inside wait() on the caller's thread and write their results into the caller's local
 * variables. The server names its default sink by name, while callers use ids, so functions
 * translate through the sink list.
 */
#include "Platform/AudioDevices.h"

#include "Platform/Log.h"

#include <functional>
#include <pulse/pulseaudio.h>

namespace {

// One blocking session with the sound server.
class PulseSession
{
public:
    // Blocks until the connection is ready or has failed. Each early return leaves ready_ false
    // and may leave loop_ or ctx_ null, which the destructor allows for; check ready() before
    // using the session.
    PulseSession()
    {
        loop_ = pa_mainloop_new();
        if (!loop_)
            return;
        ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "Vorlix");
        if (!ctx_)
            return;
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        for (;;) {
            const pa_context_state_t st = pa_context_get_state(ctx_);
            if (st == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(st))
                return;
            // The 1 makes the call sleep until there is something to handle, so this loop does not
            // spin.
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0)
                return;
        }
    }
    ~PulseSession()
    {
        // The context uses the loop's API, so it has to go before the loop.
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (loop_)
            pa_mainloop_free(loop_);
    }
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() const { return ctx_; }

    // Runs the loop until the operation is done (or the connection breaks).
    bool wait(pa_operation* op)
    {
        // Requests that could not be issued come back as null, so callers can pass the result of a
        // pa_context call straight in. Otherwise wait() takes over the reference and drops it on
        // both outcomes.
        if (!op)
            return false;
        bool ok = true;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0 ||
                !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) {
                ok = false;
                break;
            }
        }
        pa_operation_unref(op);
        return ok;
    }

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool ready_ = false;
};

// One warning per process, however often devices are queried while the server is away.
void logUnreachableOnce()
{
    static bool logged = false;
    if (!logged) {
        logged = true;
        VLOG_WARN("sound server not reachable");
    }
}

struct SinkList
{
    std::vector<AudioDevices::OutputDevice> devices;
};

void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    // The closing call of a list carries no sink, nor does an error.
    if (eol || !info)
        return;
    auto* list = static_cast<SinkList*>(userdata);
    AudioDevices::OutputDevice d;
    // Sink index 0 becomes id 1, which keeps 0 free for "none".
    d.id = info->index + 1;
    // The strings in info last only for this callback, so they are copied.
    d.name = info->name ? info->name : "";
    d.description = info->description ? info->description : "";
    list->devices.push_back(std::move(d));
}

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* name = static_cast<std::string*>(userdata);
    if (info && info->default_sink_name)
        *name = info->default_sink_name;
}

void onSuccess(pa_context*, int success, void* userdata)
{
    *static_cast<int*>(userdata) = success;
}

std::vector<AudioDevices::OutputDevice> listSinks(PulseSession& s)
{
    SinkList list;
    // The result of wait() is not checked: after a broken connection the list holds the sinks
    // received so far, perhaps none.
    s.wait(pa_context_get_sink_info_list(s.context(), onSink, &list));
    return list.devices;
}

} // namespace

namespace AudioDevices {

std::vector<OutputDevice> outputDevices()
{
    PulseSession s;
    if (!s.ready()) {
        logUnreachableOnce();
        return {};
    }
    return listSinks(s);
}

uint32_t defaultOutputId()
{
    PulseSession s;
    if (!s.ready()) {
        logUnreachableOnce();
        return 0;
    }
    std::string name;
    s.wait(pa_context_get_server_info(s.context(), onServerInfo, &name));
    if (name.empty())
        return 0;
    // The default is known only by name, so its id comes from a second request in the same
    // session. A name that is not in the list gives 0.
    for (const auto& d : listSinks(s))
        if (d.name == name)
            return d.id;
    return 0;
}

uint32_t idByName(const std::string& name)
{
    for (const auto& d : outputDevices())
        if (d.name == name)
            return d.id;
    return 0;
}

std::string nameOfId(uint32_t id)
{
    if (id == 0)
        return {};
    for (const auto& d : outputDevices())
        if (d.id == id)
            return d.name;
    return {};
}

bool setDefaultOutputId(uint32_t id)
{
    if (id == 0)
        return false;
    PulseSession s;
    if (!s.ready()) {
        logUnreachableOnce();
        return false;
    }
    // The server takes a name, not an id. An id that is no longer listed leaves the name empty,
    // and nothing is sent.
    std::string name;
    for (const auto& d : listSinks(s))
        if (d.id == id)
            name = d.name;
    if (name.empty())
        return false;
    int success = 0;
    // Two checks: wait() tells whether an answer came, success whether the server accepted the
    // change.
    if (!s.wait(pa_context_set_default_sink(s.context(), name.c_str(), onSuccess, &success)))
        return false;
    return success != 0;
}

} // namespace AudioDevices
