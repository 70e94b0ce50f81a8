#pragma once

#include "HostPreview/PreviewVersionTwo/LibAirPlay/airplay_mirror_handler.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/netutils.h"

// The mirror-stream server: one sender at a time, its bytes fed to the mirror-stream handler.
typedef struct tag_tcpserver tcpserver_t;

tcpserver_t* tcpserver_init(unsigned short port, airplay_mirror_handler_t* handler);
// Only peers the filter accepts are served; without a filter nobody is.
void tcpserver_set_peer_filter(tcpserver_t* server, netutils_peer_filter_t filter, void* ctx);
// 0 started, negative on failure (printed).
int tcpserver_start(tcpserver_t* server);
void tcpserver_stop(tcpserver_t* server);
void tcpserver_destroy(tcpserver_t* server);
// The port actually bound (the configured one, or the free one picked for port 0).
unsigned short tcpserver_get_port(tcpserver_t* server);
