#pragma once

#include <stddef.h>

// Sockets of the built-in receiver (IPv4 only) and the small helpers its threads share.

// Gives 0. Kept for symmetry with netutils_end.
int netutils_begin(void);
void netutils_end(void);

// An IPv4 socket (UDP when use_udp, else TCP) with SO_REUSEADDR, bound to any address at
// *port (0: any free port); the bound port is written back. -1 with errno kept on failure.
int netutils_init_socket(unsigned short* port, int use_udp);

// The 4 address bytes of an IPv4 socket address; *length becomes 4. Null for other families.
unsigned char* netutils_get_address(void* sockaddr, int* length);

// "%d.%d.%d.%d" of the remote end of an accepted socket into text (at least 32 bytes); -1 on failure.
int netutils_peer_text(int fd, char* text, size_t size);

// Decides whether a peer (dotted IPv4 text) may connect at all. Returns non-zero to accept.
typedef int (*netutils_peer_filter_t)(void* ctx, const char* peer_text);

// Blocks the asynchronous signals in the calling thread, so the receiver's threads never
// take a signal meant for the application (and never see EINTR from one).
void netutils_block_signals(void);

// Sends all bytes with MSG_NOSIGNAL, retrying on EINTR. 0 when all were sent, -1 on error.
int netutils_send_all(int fd, const void* data, size_t length);

// Accept errors after which a server goes on serving: 1 go on now, 2 go on after a pause, 0 fatal.
int netutils_accept_error_is_transient(int error);
