#pragma once

#include "HostPreview/PreviewVersionTwo/LibAirPlay/airplay_mirror_handler.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/netutils.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop.h"

#include <pthread.h>

#define AIRTUNE_RTSP_PORT 51040
#define AIRTUNE_MIRROR_PORT 51030

typedef void (*airtune_abnormal_exit_cb_t)(const char* peer, void* user);
// Whether a peer (dotted IPv4 text) is the chosen receiver; the user pointer is passed along.
typedef int (*airtune_peer_check_cb_t)(void* user, const char* peer);

struct airplay_callbacks_s;

// The built-in receiver: RTSP-style service on 51040 and the mirror-stream server on 51030.
struct airtune_service
{
    raop_t* raop;
    struct tag_tcpserver* tcpserver;
    raop_callbacks_t callbacks;
    pthread_mutex_t mutex;
    struct airplay_callbacks_s* host_callbacks;
    unsigned short rtsp_port;
    unsigned short mirror_port;
};

// Ports other than the standard ones (0 picks free ones) serve tests only.
void airtune_service_set_ports(unsigned short rtsp_port, unsigned short mirror_port);

// Never gives null. Only peers the check accepts may connect; the user pointer is the decoder.
airtune_service* airtune_service_init(void* user, airplay_frame_cb_t frame_cb,
                                      airtune_abnormal_exit_cb_t abnormal_cb,
                                      airtune_peer_check_cb_t peer_check);
// 0 when both servers run, -1 when either failed (the failure line is printed).
int airtune_service_start(airtune_service* service);
void airtune_service_stop(airtune_service* service);
void airtune_service_destroy(airtune_service* service);
void airtune_log_print(void* cls, int level, const char* msg);
