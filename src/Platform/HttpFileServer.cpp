/*
 * Serves single local files over HTTP and leaves the choice of file to a callback. The pre-routing
 * hook set in the constructor passes requests to handle(), which asks the resolver for a Decision,
 * opens the named file and streams it through a provider that owns the descriptor. start() binds
 * on the caller's thread and then accepts on a background thread, and announce() has to follow it
 * because it needs the stored port. stop() withdraws the announcement before it ends the listener.
 */
#include "Platform/HttpFileServer.h"

#include "Platform/Log.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Every range must lie inside the file: the library would answer an empty 206 otherwise.
bool rangesSatisfiable(const httplib::Ranges& ranges, uint64_t size)
{
    // A suffix range has a negative first, and last then counts bytes from the end: "bytes=-500"
    // arrives as (-1, 500). It needs a positive count and a file that is not empty.
    for (const auto& [first, last] : ranges) {
        if (first < 0) {
            if (last <= 0 || size == 0)
                return false;
            continue;
        }
        // With a size of 1000, a range from 999 passes and one from 1000 fails. An empty file
        // fails here for any start, since 0 >= 0.
        if (static_cast<uint64_t>(first) >= size)
            return false;
        // A negative last stands for an open end, as in "500-", so it is compared with first only
        // when it was given.
        if (last >= 0 && last < first)
            return false;
    }
    return true;
}

// The answer is the same for a missing resolver, an empty path and a wrong method, so the client
// cannot tell which it was.
void refuse(httplib::Response& res)
{
    res.status = 400;
    res.set_header("Connection", "close");
    res.set_content("Bad Request", "text/plain");
}

} // namespace

// The server's hook and the listening thread hold raw pointers to this object, so it has to
// outlive the thread.
class HttpFileServer::Impl
{
public:
    httplib::Server server;
    std::thread thread;
    std::mutex lock;
    Resolver resolver;

    // Returns a copy so that the lock is free again before the resolver runs: a slow resolver
    // holds up no other request, and one that calls setResolver() does not deadlock.
    Resolver currentResolver()
    {
        std::lock_guard<std::mutex> guard(lock);
        return resolver;
    }

    // Each path returns Handled, so httplib's own routing does not take part and the 400, 404, 416
    // and content answers are all decided here.
    httplib::Server::HandlerResponse handle(const httplib::Request& req, httplib::Response& res)
    {
        const Resolver resolve = currentResolver();
        Decision decision;
        // With no resolver set, decision keeps its empty localPath and the next check refuses the
        // request.
        if (resolve)
            decision = resolve(Request{req.method, req.target, req.remote_addr});
        if (decision.localPath.empty() || (req.method != "GET" && req.method != "HEAD")) {
            VLOG_WARN("file server refused {} {} from {}", req.method, req.target, req.remote_addr);
            refuse(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        const int fd = ::open(decision.localPath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st
        {
        };
        // fstat() looks at the opened descriptor and not at the path, so the file checked is the
        // file served even if the path is replaced meanwhile. S_ISREG turns away directories,
        // which open() accepts for reading.
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            VLOG_WARN("file server cannot open the shared file: {}", strerror(errno));
            if (fd >= 0)
                ::close(fd);
            res.status = 404;
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        const auto size = static_cast<uint64_t>(st.st_size);
        if (!req.ranges.empty() && !rangesSatisfiable(req.ranges, size)) {
            ::close(fd);
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return httplib::Server::HandlerResponse::Handled;
        }
        // From here on the shared pointer owns the descriptor. Copies of the provider share it,
        // and the last one to go closes it, even if the provider is never called, as for a HEAD.
        auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
            ::close(*p);
            delete p;
        });
        res.set_header("Accept-Ranges", "bytes");
        const std::string mime = decision.mimeType.empty() ? "application/octet-stream" : decision.mimeType;
        res.set_content_provider(
            size, mime, [file, size](size_t offset, size_t length, httplib::DataSink& sink) {
                // A stretch of 150000 bytes goes out as 65536, 65536 and 18928 when the reads come
                // back full.
                std::vector<char> buffer(64 * 1024);
                while (length > 0) {
                    const size_t want = std::min(length, buffer.size());
                    // pread() takes its own offset, so successive provider calls depend on no file
                    // position left by an earlier one.
                    const ssize_t got = ::pread(*file, buffer.data(), want, static_cast<off_t>(offset));
                    if (got <= 0) {
                        // The file shrank under us: end the connection rather than send less.
                        VLOG_WARN("file server: shared file ended early at {} of {}", offset, size);
                        return false;
                    }
                    if (!sink.write(buffer.data(), static_cast<size_t>(got)))
                        return false;
                    // Advancing by got, not want, makes a short read continue where it ended.
                    offset += static_cast<size_t>(got);
                    length -= static_cast<size_t>(got);
                }
                return true;
            });
        return httplib::Server::HandlerResponse::Handled;
    }
};

// Publishes one service from Avahi's poll thread. Its address is handed to Avahi as the callback
// argument, so the object must stay alive until its destructor has stopped the poll.
class HttpFileServer::Announcer
{
public:
    Announcer(std::string type, std::string name, uint16_t port)
        : type_(std::move(type)), name_(std::move(name)), port_(port)
    {}
    ~Announcer()
    {
        // Stopping the poll first ends the callbacks. The client must be freed before the poll it
        // is attached to, and freeing it also frees the entry group.
        if (poll_)
            avahi_threaded_poll_stop(poll_);
        if (client_)
            avahi_client_free(client_);
        if (poll_)
            avahi_threaded_poll_free(poll_);
    }

    void start()
    {
        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            VLOG_WARN("file server announcement: no Avahi poll");
            return;
        }
        int error = 0;
        // NO_FAIL lets the client exist without a running daemon and publish once one appears. The
        // first callback can come inside this call, before client_ is assigned, so callbacks must
        // use the client they are given.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                   &Announcer::clientChanged, this, &error);
        if (!client_) {
            VLOG_WARN("file server announcement failed: {}", avahi_strerror(error));
            return;
        }
        if (avahi_threaded_poll_start(poll_) < 0)
            VLOG_WARN("file server announcement: Avahi poll did not start");
    }

private:
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* user)
    {
        auto* self = static_cast<Announcer*>(user);
        if (state == AVAHI_CLIENT_S_RUNNING) {
            self->publish(client);
        } else if (state == AVAHI_CLIENT_FAILURE || state == AVAHI_CLIENT_CONNECTING) {
            if (state == AVAHI_CLIENT_FAILURE)
                VLOG_WARN("file server announcement failed: {}", avahi_strerror(avahi_client_errno(client)));
            else
                VLOG_INFO("file server announcement waits for the Avahi daemon");
        } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
            // The host name is in conflict or being registered again, so the entries are
            // withdrawn. The emptied group lets publish() fill it at the next running state.
            if (self->group_)
                avahi_entry_group_reset(self->group_);
        }
    }

    // Can run more than once, as the daemon may return to the running state: the group is created
    // once, and one that already has entries is left alone.
    void publish(AvahiClient* client)
    {
        if (!group_)
            group_ = avahi_entry_group_new(
                client, [](AvahiEntryGroup*, AvahiEntryGroupState, void*) {}, nullptr);
        if (!group_) {
            VLOG_WARN("file server announcement failed: {}", avahi_strerror(avahi_client_errno(client)));
            return;
        }
        if (!avahi_entry_group_is_empty(group_))
            return;
        // Avahi wants the type without the trailing dot.
        std::string type = type_;
        if (!type.empty() && type.back() == '.')
            type.pop_back();
        const char* name = name_.empty() ? avahi_client_get_host_name(client) : name_.c_str();
        // The unspecified interface and protocol cover all interfaces and both IP versions. The
        // last nullptr ends the list of TXT strings and is needed even with none.
        int rc =
            avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                          name, type.c_str(), nullptr, nullptr, port_, nullptr);
        if (rc >= 0)
            rc = avahi_entry_group_commit(group_);
        if (rc < 0)
            VLOG_WARN("file server announcement failed: {}", avahi_strerror(rc));
        else
            VLOG_INFO("file server announced as {} on {}", type, port_);
    }

    std::string type_;
    std::string name_;
    uint16_t port_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

HttpFileServer::HttpFileServer() : impl_(std::make_unique<Impl>())
{
    // One request per connection: a refused request is closed at once, and the receiver
    // fetches a file with one GET anyway.
    impl_->server.set_keep_alive_max_count(1);
    impl_->server.set_read_timeout(30, 0);
    impl_->server.set_pre_routing_handler(
        [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
            return impl->handle(req, res);
        });
    // Requests the library itself rejects (a malformed line or Range) are closed as well.
    impl_->server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // Unhandled leaves the rest of the error answer to httplib.
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Unhandled;
        }));
}

HttpFileServer::~HttpFileServer()
{
    // Destroying a joinable std::thread would terminate the process, so the listener is joined
    // before impl_ goes.
    stop();
}

void HttpFileServer::setResolver(Resolver resolver)
{
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->resolver = std::move(resolver);
}

bool HttpFileServer::start(const std::string& bindAddress, uint16_t port, std::string* error)
{
    if (impl_->thread.joinable()) {
        if (error)
            *error = "already running";
        return false;
    }
    int bound = -1;
    if (port == 0)
        bound = impl_->server.bind_to_any_port(bindAddress);
    else if (impl_->server.bind_to_port(bindAddress, port))
        bound = port;
    if (bound <= 0) {
        if (error)
            *error = std::string("cannot listen on ") + bindAddress + ":" + std::to_string(port) + ": " +
                     strerror(errno);
        return false;
    }
    port_ = static_cast<uint16_t>(bound);
    // Binding is already done, so its failure could be reported to the caller and the port is
    // known before this thread runs.
    impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
    // stop() only reaches a server that has begun listening.
    for (int i = 0; i < 2000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void HttpFileServer::announce(const std::string& serviceType, const std::string& name)
{
    if (!port_)
        return;
    // The assignment destroys an earlier Announcer, which withdraws its service before the new one
    // starts.
    announcer_ = std::make_unique<Announcer>(serviceType, name, port_);
    announcer_->start();
}

void HttpFileServer::stop()
{
    // The announcement goes first so that it does not point to a closed port. A repeated call
    // finds nothing to do.
    announcer_.reset();
    if (impl_->thread.joinable()) {
        impl_->server.stop();
        impl_->thread.join();
    }
}

bool HttpFileServer::isRunning() const
{
    return impl_->thread.joinable();
}
