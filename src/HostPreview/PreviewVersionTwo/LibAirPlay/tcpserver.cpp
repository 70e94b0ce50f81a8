#include "HostPreview/PreviewVersionTwo/LibAirPlay/tcpserver.h"

#include <atomic>
#include <errno.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define TCPSERVER_MAX_CONNECTIONS 8

namespace {

struct tcpserver_conn
{
    int active;
    int socket_fd;
    char peer[32];
};

} // namespace

struct tag_tcpserver
{
    unsigned short port;
    std::atomic<int> stop;
    std::atomic<int> running;
    airplay_mirror_handler_t* handler;
    pthread_t thread;
    int has_thread;
    pthread_mutex_t mutex;
    pthread_mutex_t filter_mutex;
    netutils_peer_filter_t filter;
    void* filter_ctx;
    int server_fd;
    int open_connections;
    tcpserver_conn conns[TCPSERVER_MAX_CONNECTIONS];
};

tcpserver_t* tcpserver_init(unsigned short port, airplay_mirror_handler_t* handler)
{
    tcpserver_t* server = new (std::nothrow) tcpserver_t();
    if (!server) {
        return nullptr;
    }
    server->port = port;
    server->stop = 0;
    server->running = 0;
    server->handler = handler;
    server->server_fd = -1;
    server->open_connections = 0;
    server->has_thread = 0;
    server->filter = nullptr;
    server->filter_ctx = nullptr;
    memset(server->conns, 0, sizeof(server->conns));
    pthread_mutex_init(&server->mutex, nullptr);
    pthread_mutex_init(&server->filter_mutex, nullptr);
    return server;
}

void tcpserver_set_peer_filter(tcpserver_t* server, netutils_peer_filter_t filter, void* ctx)
{
    if (!server) {
        return;
    }
    pthread_mutex_lock(&server->filter_mutex);
    server->filter = filter;
    server->filter_ctx = ctx;
    pthread_mutex_unlock(&server->filter_mutex);
}

unsigned short tcpserver_get_port(tcpserver_t* server)
{
    return server ? server->port : 0;
}

namespace {

void close_conn(tcpserver_t* server, tcpserver_conn* conn)
{
    shutdown(conn->socket_fd, SHUT_WR);
    close(conn->socket_fd);
    conn->active = 0;
    server->open_connections--;
}

void close_all(tcpserver_t* server)
{
    for (auto& conn : server->conns) {
        if (conn.active) {
            printf("Removing connection for socket %d\n", conn.socket_fd);
            close_conn(server, &conn);
        }
    }
}

int peer_allowed(tcpserver_t* server, const char* peer)
{
    pthread_mutex_lock(&server->filter_mutex);
    netutils_peer_filter_t filter = server->filter;
    void* ctx = server->filter_ctx;
    pthread_mutex_unlock(&server->filter_mutex);
    return filter ? filter(ctx, peer) : 0;
}

// 1 keep serving, 0 leave the loop.
int accept_connection(tcpserver_t* server)
{
    struct sockaddr_storage remote;
    socklen_t remote_len = sizeof(remote);
    const int fd =
        accept4(server->server_fd, reinterpret_cast<struct sockaddr*>(&remote), &remote_len, SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const int transient = netutils_accept_error_is_transient(error);
        if (error == EINTR) {
            return 1;
        }
        printf("error happened %s  %d\n", "tcpserver_accept_connection", 77);
        if (transient) {
            printf("tcpserver accept error %d, still serving\n", error);
            if (transient == 2) {
                usleep(100 * 1000);
            }
            return 1;
        }
        return 0;
    }
    int alen = 0;
    unsigned char* a = netutils_get_address(&remote, &alen);
    char peer[32] = "";
    if (a) {
        snprintf(peer, sizeof(peer), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    }
    // Only the chosen receiver may stream to us; anyone else leaves the served one alone.
    if (!a || !peer_allowed(server, peer)) {
        printf("tcpserver refused connection from %s\n", peer[0] ? peer : "?");
        close(fd);
        return 1;
    }
    const int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    struct sockaddr_storage local;
    socklen_t local_len = sizeof(local);
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &local_len) < 0) {
        close(fd);
        printf("error happened %s  %d\n", "tcpserver_accept_connection", 90);
        return 1;
    }
    // A new sender always replaces the old one.
    close_all(server);
    printf("Accepted %s client on socket %d\n", "IPv4", fd);
    for (auto& conn : server->conns) {
        if (!conn.active) {
            conn.active = 1;
            conn.socket_fd = fd;
            snprintf(conn.peer, sizeof(conn.peer), "%s", peer);
            server->open_connections++;
            airplay_mirror_handler_reset(server->handler);
            printf("############################## new connection ##############################\n");
            return 1;
        }
    }
    printf("Max connections reached");
    shutdown(fd, SHUT_WR);
    close(fd);
    return 1;
}

void* tcpserver_thread(void* arg)
{
    tcpserver_t* server = static_cast<tcpserver_t*>(arg);
    netutils_block_signals();
    printf("tcpserver task start(%d)\n", server->port);
    unsigned char buffer[1024];
    while (!server->stop) {
        struct pollfd fds[TCPSERVER_MAX_CONNECTIONS + 1];
        int slot_of[TCPSERVER_MAX_CONNECTIONS + 1];
        int nfds = 0;
        int listen_index = -1;
        if (server->open_connections < TCPSERVER_MAX_CONNECTIONS) {
            listen_index = nfds;
            fds[nfds] = {server->server_fd, POLLIN, 0};
            slot_of[nfds++] = -1;
        }
        for (int i = 0; i < TCPSERVER_MAX_CONNECTIONS; i++) {
            if (server->conns[i].active) {
                fds[nfds] = {server->conns[i].socket_fd, POLLIN, 0};
                slot_of[nfds++] = i;
            }
        }
        const int ret = poll(fds, nfds, 1005);
        if (ret == 0) {
            continue;
        }
        if (ret < 0) {
            if (errno == EINTR) {
                continue;
            }
            printf("Error in select");
            break;
        }
        if (listen_index >= 0 && (fds[listen_index].revents & (POLLIN | POLLERR | POLLHUP))) {
            if (!accept_connection(server)) {
                break;
            }
        }
        for (int k = 0; k < nfds; k++) {
            const int i = slot_of[k];
            if (i < 0 || !(fds[k].revents & (POLLIN | POLLERR | POLLHUP))) {
                continue;
            }
            tcpserver_conn* conn = &server->conns[i];
            if (!conn->active || conn->socket_fd != fds[k].fd) {
                continue;
            }
            const ssize_t n = recv(conn->socket_fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                printf("(read %d) Connection closed for err %d\n", static_cast<int>(n), -1111);
                close_conn(server, conn);
                continue;
            }
            airplay_mirror_handler_process_data(server->handler, conn->peer, buffer, static_cast<int>(n));
        }
        fflush(stdout);
    }
    close_all(server);
    if (server->server_fd != -1) {
        close(server->server_fd);
        server->server_fd = -1;
    }
    fflush(stdout);
    server->stop = 0;
    server->running = 0;
    return nullptr;
}

} // namespace

int tcpserver_start(tcpserver_t* server)
{
    if (!server) {
        return -1;
    }
    pthread_mutex_lock(&server->mutex);
    if (server->running) {
        pthread_mutex_unlock(&server->mutex);
        return 0;
    }
    if (server->has_thread) {
        // The old thread ended by itself: collect it first.
        pthread_join(server->thread, nullptr);
        server->has_thread = 0;
    }
    unsigned short port = server->port;
    server->server_fd = netutils_init_socket(&port, 0);
    if (server->server_fd < 0) {
        printf("tcpserver start failed.(port = %d)\n", server->port);
        pthread_mutex_unlock(&server->mutex);
        return -1;
    }
    const int reuse = 1;
    if (setsockopt(server->server_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) < 0) {
        close(server->server_fd);
        server->server_fd = -1;
        printf("tcpserver reuseaddr failed.(port = %d)\n", server->port);
        pthread_mutex_unlock(&server->mutex);
        return -1;
    }
    if (listen(server->server_fd, 5) < 0) {
        close(server->server_fd);
        server->server_fd = -1;
        printf("tcpserver listen failed.(port = %d)\n", server->port);
        pthread_mutex_unlock(&server->mutex);
        return -1;
    }
    server->port = port;
    printf("tcpserver start.(port = %d) success\n", server->port);
    server->stop = 0;
    server->running = 1;
    if (pthread_create(&server->thread, nullptr, tcpserver_thread, server) != 0) {
        server->running = 0;
        server->stop = 0;
        close(server->server_fd);
        server->server_fd = -1;
        pthread_mutex_unlock(&server->mutex);
        return -1;
    }
    server->has_thread = 1;
    pthread_mutex_unlock(&server->mutex);
    return 0;
}

void tcpserver_stop(tcpserver_t* server)
{
    if (!server) {
        return;
    }
    pthread_mutex_lock(&server->mutex);
    if (server->running) {
        server->stop = 1;
    }
    // The thread may also have ended by itself: join it in either case.
    if (server->has_thread) {
        pthread_mutex_unlock(&server->mutex);
        pthread_join(server->thread, nullptr);
        pthread_mutex_lock(&server->mutex);
        server->has_thread = 0;
    }
    pthread_mutex_unlock(&server->mutex);
}

void tcpserver_destroy(tcpserver_t* server)
{
    if (!server) {
        return;
    }
    tcpserver_stop(server);
    pthread_mutex_destroy(&server->mutex);
    pthread_mutex_destroy(&server->filter_mutex);
    delete server;
}
