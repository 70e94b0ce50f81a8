/*
 * Serves HTTP-style requests over TCP from one background thread. The thread polls the listening
 * socket and the open connections, checks each new peer with the filter, collects received bytes
 * into requests, hands complete ones to the conn_request callback and sends back its response. An
 * accepted peer displaces the connections before it. run_mutex guards the running and joined flags
 * and the filter, but not the connection slots, which belong to the thread while it runs. A filter
 * has to be set before peers can get in, and httpd_destroy stops the thread before freeing
 * anything.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/httpd.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One slot of a fixed table; the other fields have meaning only while connected is 1. user_data
// comes from conn_init and goes back through conn_destroy. request is null between requests and is
// created when bytes arrive.
struct http_connection_t
{
    int connected;
    int socket_fd;
    void* user_data;
    http_request_t* request;
};

} // namespace

struct httpd_s
{
    logger_t* logger;
    httpd_callbacks_t callbacks;
    netutils_peer_filter_t filter;
    void* filter_ctx;
    int max_connections;
    // Counts the slots in use. Adding and removing must keep it exact, because the thread polls
    // the listening socket only while it is below max_connections.
    int open_connections;
    http_connection_t* connections;
    int running;
    // 1 when there is no thread left to join, as before the first start. While it is 0,
    // httpd_start does nothing, so the thread handle is not overwritten before it has been
    // collected.
    int joined;
    pthread_t thread;
    pthread_mutex_t run_mutex;
    int server_fd4;
};

httpd_t* httpd_init(logger_t* logger, httpd_callbacks_t* callbacks, int max_connections)
{
    if (!logger || !callbacks || max_connections < 1) {
        return nullptr;
    }
    httpd_t* httpd = static_cast<httpd_t*>(calloc(1, sizeof(httpd_t)));
    if (!httpd) {
        return nullptr;
    }
    httpd->max_connections = max_connections;
    httpd->connections = static_cast<http_connection_t*>(calloc(max_connections, sizeof(http_connection_t)));
    if (!httpd->connections) {
        free(httpd);
        return nullptr;
    }
    httpd->logger = logger;
    // The callbacks are copied, but the logger is only pointed to and must outlive the server.
    httpd->callbacks = *callbacks;
    httpd->running = 0;
    httpd->joined = 1;
    httpd->server_fd4 = -1;
    pthread_mutex_init(&httpd->run_mutex, nullptr);
    return httpd;
}

void httpd_set_peer_filter(httpd_t* httpd, netutils_peer_filter_t filter, void* ctx)
{
    if (!httpd) {
        return;
    }
    // Function and context change together under the lock, so the thread never pairs a new filter
    // with an old context.
    pthread_mutex_lock(&httpd->run_mutex);
    httpd->filter = filter;
    httpd->filter_ctx = ctx;
    pthread_mutex_unlock(&httpd->run_mutex);
}

namespace {

// The slot must be connected, or open_connections would drop too far. The handler's conn_destroy
// runs while the socket is still open; clearing connected afterwards frees the slot for reuse.
void httpd_remove_connection(httpd_t* httpd, http_connection_t* connection)
{
    logger_log(httpd->logger, LOGGER_INFO, "Raop httpd_remove_connection");
    if (connection->request) {
        http_request_destroy(connection->request);
        connection->request = nullptr;
    }
    httpd->callbacks.conn_destroy(connection->user_data);
    connection->user_data = nullptr;
    shutdown(connection->socket_fd, SHUT_WR);
    close(connection->socket_fd);
    connection->connected = 0;
    httpd->open_connections--;
}

// The format needs exactly one %d, which receives the socket number.
void httpd_remove_all_connections(httpd_t* httpd, const char* format)
{
    for (int i = 0; i < httpd->max_connections; i++) {
        http_connection_t* connection = &httpd->connections[i];
        if (!connection->connected) {
            continue;
        }
        logger_log(httpd->logger, LOGGER_INFO, format, connection->socket_fd);
        httpd_remove_connection(httpd, connection);
    }
}

// Copies the pair under the lock and calls the filter outside it, so a slow filter does not hold
// up httpd_stop and one that sets a new filter does not deadlock. With no filter set, every peer
// is refused.
int httpd_peer_allowed(httpd_t* httpd, const char* peer)
{
    pthread_mutex_lock(&httpd->run_mutex);
    netutils_peer_filter_t filter = httpd->filter;
    void* ctx = httpd->filter_ctx;
    pthread_mutex_unlock(&httpd->run_mutex);
    return filter ? filter(ctx, peer) : 0;
}

// 1 keep serving, 0 the thread must end.
int httpd_accept_connection(httpd_t* httpd, int server_fd)
{
    struct sockaddr_storage remote_saddr;
    socklen_t remote_saddrlen = sizeof(remote_saddr);
    // SOCK_CLOEXEC keeps the socket from leaking into programs started with exec.
    const int fd =
        accept4(server_fd, reinterpret_cast<struct sockaddr*>(&remote_saddr), &remote_saddrlen, SOCK_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the calls that follow may change errno.
        const int error = errno;
        const int transient = netutils_accept_error_is_transient(error);
        if (error == EINTR) {
            return 1;
        }
        logger_log(httpd->logger, LOGGER_ERR, "Raop error happened %s  %d", "httpd_accept_connection", 234);
        if (transient) {
            logger_log(httpd->logger, LOGGER_WARNING, "Raop Accept socket error %d, still serving", error);
            // For a result of 2 the thread rests 100 ms, so that an error which repeats
            // immediately does not turn the poll loop into a busy loop.
            if (transient == 2) {
                usleep(100 * 1000);
            }
            return 1;
        }
        logger_log(httpd->logger, LOGGER_ERR, "Raop Accept socket error");
        return 0;
    }
    struct sockaddr_storage local_saddr;
    socklen_t local_saddrlen = sizeof(local_saddr);
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&local_saddr), &local_saddrlen) < 0) {
        close(fd);
        logger_log(httpd->logger, LOGGER_ERR, "Raop error happened %s  %d", "httpd_accept_connection", 243);
        return 1;
    }
    int locallen = 0;
    int remotelen = 0;
    unsigned char* local = netutils_get_address(&local_saddr, &locallen);
    unsigned char* remote = netutils_get_address(&remote_saddr, &remotelen);
    char peer[32] = "";
    if (remote) {
        snprintf(peer, sizeof(peer), "%d.%d.%d.%d", remote[0], remote[1], remote[2], remote[3]);
    }
    // Only the chosen receiver may talk to us; anyone else leaves the served one alone.
    if (!local || !remote || !httpd_peer_allowed(httpd, peer)) {
        logger_log(httpd->logger, LOGGER_WARNING, "Raop Refused connection from %s", peer[0] ? peer : "?");
        close(fd);
        return 1;
    }
    // A new connection always replaces the old ones.
    httpd_remove_all_connections(httpd, "Raop Removing connection for socket %d");
    logger_log(httpd->logger, LOGGER_INFO, "Raop Accepted %s client on socket %d", "IPv4", fd);
    httpd_add_connection(httpd, fd, local, locallen, remote, remotelen);
    return 1;
}

int url_rtsp_position(const char* url)
{
    if (!url) {
        return -1;
    }
    char lowered[1024];
    size_t i = 0;
    for (; i < sizeof(lowered) - 1 && url[i]; i++) {
        lowered[i] = static_cast<char>(tolower(static_cast<unsigned char>(url[i])));
    }
    lowered[i] = '\0';
    int last = -1;
    const char* p = lowered;
    while ((p = strstr(p, "rtsp://")) != nullptr) {
        last = static_cast<int>(p - lowered);
        // Steps past the start of this match, or strstr would find it again forever.
        p++;
    }
    return last;
}

} // namespace

// Takes over fd: on each failure path it is closed here, so the caller must not close it again.
// Gives the index of the first free slot, or -1 when conn_init refuses or the table is full.
int httpd_add_connection(httpd_t* httpd, int fd, unsigned char* local, int locallen, unsigned char* remote,
                         int remotelen)
{
    for (int i = 0; i < httpd->max_connections; i++) {
        http_connection_t* connection = &httpd->connections[i];
        if (connection->connected) {
            continue;
        }
        void* user_data =
            httpd->callbacks.conn_init(httpd->callbacks.opaque, local, locallen, remote, remotelen);
        if (!user_data) {
            logger_log(httpd->logger, LOGGER_ERR, "Raop Error initializing HTTP request handler");
            shutdown(fd, SHUT_WR);
            close(fd);
            return -1;
        }
        // The slot is filled only after conn_init succeeded, so a refusal leaves it free.
        connection->connected = 1;
        connection->socket_fd = fd;
        connection->user_data = user_data;
        connection->request = nullptr;
        httpd->open_connections++;
        return i;
    }
    logger_log(httpd->logger, LOGGER_INFO, "Max connections reached");
    shutdown(fd, SHUT_WR);
    close(fd);
    return -1;
}

namespace {

// Handles the bytes of one read; gives 0 when the connection was removed.
int httpd_handle_bytes(httpd_t* httpd, http_connection_t* connection, const char* buffer, int length)
{
    // One read can hold the end of one request and the start of another, so the loop runs until
    // the bytes are used up.
    while (length > 0) {
        if (!connection->request) {
            connection->request = http_request_init();
            if (!connection->request) {
                httpd_remove_connection(httpd, connection);
                return 0;
            }
        }
        const int rest = http_request_add_data(connection->request, buffer, length);
        if (http_request_has_error(connection->request)) {
            logger_log(httpd->logger, LOGGER_ERR, "Raop Error in parsing: %s %d",
                       http_request_get_error_name(connection->request),
                       url_rtsp_position(http_request_get_url(connection->request)));
            httpd_remove_connection(httpd, connection);
            return 0;
        }
        // The partial request stays in the slot, and the next read continues it.
        if (!http_request_is_complete(connection->request)) {
            logger_log(httpd->logger, LOGGER_INFO, "Raop Request not complete, waiting for more data...");
            return 1;
        }
        http_response_t* response = nullptr;
        // The request is destroyed right after this call, so the handler must copy any text it
        // wants to keep.
        httpd->callbacks.conn_request(connection->user_data, connection->request, &response);
        http_request_destroy(connection->request);
        connection->request = nullptr;
        if (response) {
            int datalen = 0;
            const char* data = http_response_get_data(response, &datalen);
            if (data && netutils_send_all(connection->socket_fd, data, datalen) < 0) {
                logger_log(httpd->logger, LOGGER_ERR, "Raop Error in sending data");
            }
            // Looked at after sending, so the peer still gets the response. Bytes behind this
            // request are dropped with the connection.
            if (http_response_get_disconnect(response)) {
                logger_log(httpd->logger, LOGGER_WARNING, "Raop Disconnecting on software request");
                http_response_destroy(response);
                httpd_remove_connection(httpd, connection);
                return 0;
            }
        } else {
            logger_log(httpd->logger, LOGGER_INFO, "Raop Didn't get response");
        }
        http_response_destroy(response);
        // Moves to the first byte after the finished request. A rest of 0 ends the loop.
        buffer += length - rest;
        length = rest;
    }
    return 1;
}

// Each pass reads the running flag, rebuilds the poll list from the connected slots and waits for
// activity. Whatever ends the loop, the thread itself removes the connections and closes the
// listening socket, so conn_destroy has run for them by the time a join returns.
void* httpd_thread(void* arg)
{
    httpd_t* httpd = static_cast<httpd_t*>(arg);
    netutils_block_signals();
    // One entry for each possible connection and one for the listening socket.
    const int nslots = httpd->max_connections + 1;
    struct pollfd* fds = static_cast<struct pollfd*>(calloc(nslots, sizeof(struct pollfd)));
    // Maps a poll entry back to its slot, with -1 for the listening socket. If only slot 2 is
    // connected and there is room, the entries map to -1 and 2.
    int* slot_of = static_cast<int*>(calloc(nslots, sizeof(int)));
    char buffer[1024];
    // If either allocation failed, the loop is skipped and the cleanup below still runs.
    while (fds && slot_of) {
        pthread_mutex_lock(&httpd->run_mutex);
        const int running = httpd->running;
        pthread_mutex_unlock(&httpd->run_mutex);
        if (!running) {
            break;
        }
        int nfds = 0;
        int listen_index = -1;
        // With a full table new peers wait in the listen queue until a slot is free, so replacing
        // an open connection takes a max_connections of at least 2.
        if (httpd->open_connections < httpd->max_connections) {
            listen_index = nfds;
            fds[nfds].fd = httpd->server_fd4;
            fds[nfds].events = POLLIN;
            fds[nfds].revents = 0;
            slot_of[nfds++] = -1;
        }
        for (int i = 0; i < httpd->max_connections; i++) {
            if (!httpd->connections[i].connected) {
                continue;
            }
            fds[nfds].fd = httpd->connections[i].socket_fd;
            fds[nfds].events = POLLIN;
            fds[nfds].revents = 0;
            slot_of[nfds++] = i;
        }
        // The timeout bounds how long an idle thread takes to notice that running was cleared.
        const int ret = poll(fds, nfds, 1005);
        if (ret == 0) {
            continue;
        }
        if (ret < 0) {
            if (errno == EINTR) {
                continue;
            }
            logger_log(httpd->logger, LOGGER_ERR, "Raop Error in select");
            break;
        }
        // Handled before the reads, so data from connections that are being replaced is not
        // processed. The new socket is accepted while the old ones are still open, so its number
        // differs from theirs and the comparison below can tell them apart.
        if (listen_index >= 0 && (fds[listen_index].revents & (POLLIN | POLLERR | POLLHUP))) {
            if (!httpd_accept_connection(httpd, httpd->server_fd4)) {
                break;
            }
        }
        for (int k = 0; k < nfds; k++) {
            const int i = slot_of[k];
            // Errors and hang-ups go through recv as well, which reports them as a result of 0 or
            // less.
            if (i < 0 || !(fds[k].revents & (POLLIN | POLLERR | POLLHUP))) {
                continue;
            }
            http_connection_t* connection = &httpd->connections[i];
            // The slot may have been replaced by a connection accepted in this pass.
            if (!connection->connected || connection->socket_fd != fds[k].fd) {
                continue;
            }
            const ssize_t n = recv(connection->socket_fd, buffer, sizeof(buffer), 0);
            // 0 means the peer closed its side, and a negative value is an error. An interrupted
            // call keeps the connection for the next pass.
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                logger_log(httpd->logger, LOGGER_ERR, "Raop (read %d) Connection closed for err %d",
                           static_cast<int>(n), n < 0 ? errno : 0);
                httpd_remove_connection(httpd, connection);
                continue;
            }
            httpd_handle_bytes(httpd, connection, buffer, static_cast<int>(n));
        }
    }
    free(fds);
    free(slot_of);
    httpd_remove_all_connections(httpd, "Removing connection for socket %d");
    if (httpd->server_fd4 != -1) {
        close(httpd->server_fd4);
        httpd->server_fd4 = -1;
    }
    logger_log(httpd->logger, LOGGER_ERR, "Raop HTTP thread Exiting ,Mirror can't running!");
    return nullptr;
}

} // namespace

// Feeds bytes to a slot as if they had been read from its socket. Gives 1 while the connection
// stays and 0 when it was removed or the slot is not in use. It takes no lock, so it must not run
// while the server thread works on the slots.
int httpd_read_connection(httpd_t* httpd, int slot, const char* data, int length)
{
    if (!httpd || slot < 0 || slot >= httpd->max_connections || !httpd->connections[slot].connected) {
        return 0;
    }
    return httpd_handle_bytes(httpd, &httpd->connections[slot], data, length);
}

void httpd_remove_connections(httpd_t* httpd)
{
    if (httpd) {
        httpd_remove_all_connections(httpd, "Raop Removing connection for socket %d");
    }
}

// Gives 1 when the thread was started, 0 when one is running or still to be joined, -2 when
// listening fails and -1 for other failures.
int httpd_start(httpd_t* httpd, unsigned short* port)
{
    if (!httpd || !port) {
        return -1;
    }
    // Held until the outcome is settled, so two callers cannot both start a thread. The new
    // thread's first look at running waits for it too.
    pthread_mutex_lock(&httpd->run_mutex);
    if (httpd->running || !httpd->joined) {
        pthread_mutex_unlock(&httpd->run_mutex);
        return 0;
    }
    httpd->server_fd4 = netutils_init_socket(port, 0);
    if (httpd->server_fd4 == -1) {
        logger_log(httpd->logger, LOGGER_ERR, "Raop Error initialising socket %d", errno);
        pthread_mutex_unlock(&httpd->run_mutex);
        return -1;
    }
    if (listen(httpd->server_fd4, 5) == -1) {
        logger_log(httpd->logger, LOGGER_ERR, "Raop Error listening to IPv4 socket");
        close(httpd->server_fd4);
        httpd->server_fd4 = -1;
        pthread_mutex_unlock(&httpd->run_mutex);
        return -2;
    }
    logger_log(httpd->logger, LOGGER_INFO, "Raop Initialized server socket success");
    // Set before the thread exists, and taken back if it cannot be created, so that a later start
    // can try again.
    httpd->running = 1;
    httpd->joined = 0;
    if (pthread_create(&httpd->thread, nullptr, httpd_thread, httpd) != 0) {
        close(httpd->server_fd4);
        httpd->server_fd4 = -1;
        httpd->running = 0;
        httpd->joined = 1;
        pthread_mutex_unlock(&httpd->run_mutex);
        return -1;
    }
    pthread_mutex_unlock(&httpd->run_mutex);
    return 1;
}

// Blocks until the thread has finished its current pass and cleaned up. It must not be called from
// a callback on the server thread, because a thread cannot join itself.
void httpd_stop(httpd_t* httpd)
{
    if (!httpd) {
        return;
    }
    pthread_mutex_lock(&httpd->run_mutex);
    if (!httpd->running || httpd->joined) {
        // The thread may have ended by itself: collect it all the same.
        if (!httpd->joined) {
            pthread_mutex_unlock(&httpd->run_mutex);
            pthread_join(httpd->thread, nullptr);
            pthread_mutex_lock(&httpd->run_mutex);
            httpd->joined = 1;
        }
        pthread_mutex_unlock(&httpd->run_mutex);
        return;
    }
    httpd->running = 0;
    // Released before joining, since the thread needs this mutex to read running; holding it here
    // would deadlock.
    pthread_mutex_unlock(&httpd->run_mutex);
    pthread_join(httpd->thread, nullptr);
    pthread_mutex_lock(&httpd->run_mutex);
    // From here on httpd_start may create a new thread.
    httpd->joined = 1;
    pthread_mutex_unlock(&httpd->run_mutex);
}

// The thread uses the mutex and the slots, so it has to be gone before they are. Slots filled
// through httpd_add_connection without a running thread are not closed here;
// httpd_remove_connections has to be called first for those.
void httpd_destroy(httpd_t* httpd)
{
    if (!httpd) {
        return;
    }
    httpd_stop(httpd);
    pthread_mutex_destroy(&httpd->run_mutex);
    free(httpd->connections);
    free(httpd);
}
