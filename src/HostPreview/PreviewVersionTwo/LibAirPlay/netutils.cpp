/*
 * Opens bound IPv4 sockets, turns peer addresses into text and sends whole buffers, with signal
 * masking and accept error sorting for threads that serve connections. The functions share no
 * state; failures come back as return values, and socket creation also leaves the cause in errno.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/netutils.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int netutils_begin(void)
{
    return 0;
}

void netutils_end(void) {}

int netutils_init_socket(unsigned short* port, int use_udp)
{
    if (!port) {
        errno = EINVAL;
        return -1;
    }
    const int server_fd = socket(AF_INET, (use_udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (server_fd < 0) {
        return -1;
    }
    const int reuse = 1;
    // A failure here is only reported, since the bind below may still succeed without the option.
    if (setsockopt(server_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) < 0) {
        printf("set resume address failed...");
    }
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    sin.sin_port = htons(*port);
    if (bind(server_fd, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)) < 0) {
        // The printing and close below can change errno, so the bind error is saved first and put
        // back for the caller.
        const int error = errno;
        printf("------error------here------port:%d--------server_fd:%d-------\n", *port, server_fd);
        printf("bind error reason:%s\n", strerror(error));
        close(server_fd);
        errno = error;
        return -1;
    }
    socklen_t len = sizeof(sin);
    // With port 0 the system picks the port during bind, so the real number has to be read back.
    if (getsockname(server_fd, reinterpret_cast<struct sockaddr*>(&sin), &len) < 0) {
        const int error = errno;
        close(server_fd);
        errno = error;
        return -1;
    }
    *port = ntohs(sin.sin_port);
    return server_fd;
}

unsigned char* netutils_get_address(void* sockaddr, int* length)
{
    if (!sockaddr || !length) {
        return nullptr;
    }
    struct sockaddr* sa = static_cast<struct sockaddr*>(sockaddr);
    if (sa->sa_family != AF_INET) {
        return nullptr;
    }
    *length = 4;
    // The result points into the caller's structure, in network byte order, and lasts only as long
    // as that structure.
    return reinterpret_cast<unsigned char*>(
        &reinterpret_cast<struct sockaddr_in*>(sockaddr)->sin_addr.s_addr);
}

int netutils_peer_text(int fd, char* text, size_t size)
{
    if (!text || size < 16) {
        return -1;
    }
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) < 0) {
        return -1;
    }
    int alen = 0;
    unsigned char* a = netutils_get_address(&ss, &alen);
    if (!a) {
        return -1;
    }
    snprintf(text, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return 0;
}

void netutils_block_signals(void)
{
    sigset_t set;
    sigfillset(&set);
    // Faults must still reach the thread that caused them.
    sigdelset(&set, SIGSEGV);
    sigdelset(&set, SIGBUS);
    sigdelset(&set, SIGFPE);
    sigdelset(&set, SIGILL);
    sigdelset(&set, SIGABRT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int netutils_send_all(int fd, const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < length) {
        // One call may take only part of the data, so the loop goes on from the offset;
        // MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE.
        const ssize_t n = send(fd, p + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    return 0;
}

int netutils_accept_error_is_transient(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EAGAIN:
        return 1;
    // Out of descriptors: the waiting connection stays queued, so retrying without a pause would
    // fail again at once.
    case EMFILE:
    case ENFILE:
        return 2;
    default:
        return 0;
    }
}
