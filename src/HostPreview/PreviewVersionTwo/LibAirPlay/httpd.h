#pragma once

#include "HostPreview/PreviewVersionTwo/LibAirPlay/http_request.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/http_response.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/httplog.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/netutils.h"

// The RTSP-style connection server: accepts, reads, parses and answers on its own thread.
typedef struct httpd_s httpd_t;

struct httpd_callbacks_s
{
    void* opaque;
    void* (*conn_init)(void* opaque, unsigned char* local, int locallen, unsigned char* remote,
                       int remotelen);
    void (*conn_request)(void* ptr, http_request_t* request, http_response_t** response);
    void (*conn_destroy)(void* ptr);
    void* unused;
};
typedef struct httpd_callbacks_s httpd_callbacks_t;

httpd_t* httpd_init(logger_t* logger, httpd_callbacks_t* callbacks, int max_connections);
// Only peers the filter accepts are served; without a filter nobody is.
void httpd_set_peer_filter(httpd_t* httpd, netutils_peer_filter_t filter, void* ctx);
// 1 started, 0 already running, -1 socket or bind failed, -2 listen failed.
int httpd_start(httpd_t* httpd, unsigned short* port);
void httpd_stop(httpd_t* httpd);

// A connection on a socket already accepted (the server thread's own step, also used where bytes
// come from elsewhere, as in tests and fuzzing, while the thread does not run). The socket is
// the connection's from then on. Gives its slot, or -1 (the socket is closed then).
int httpd_add_connection(httpd_t* httpd, int fd, unsigned char* local, int locallen, unsigned char* remote,
                         int remotelen);
// The bytes of one read on that connection, handled as the server thread handles them: parsed,
// answered on its socket. 0 once the connection is removed.
int httpd_read_connection(httpd_t* httpd, int slot, const char* data, int length);
void httpd_remove_connections(httpd_t* httpd);
void httpd_destroy(httpd_t* httpd);
