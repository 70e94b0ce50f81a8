/*
 * Builds and runs the receiver as a pair of servers: tcpserver takes the mirror stream for the
 * handler in the host callbacks, and raop does the RTSP side. The order of calls is init, start,
 * stop, destroy. The mutex keeps start and stop of one service apart; destroy takes no lock, so it
 * must come when no other call is running. Without a usable key raop stays null, and the service
 * still exists but its start reports failure.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/airtune_service.h"

#include "HostPreview/PreviewVersionTwo/LibAirPlay/airplay_function_cb.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/receiver_settings.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/tcpserver.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#define AIRTUNE_MAX_CLIENTS 48

namespace {

// Both ports are read by airtune_service_init, so a change reaches services made afterwards, not
// an existing one.
std::atomic<unsigned short> g_rtsp_port{AIRTUNE_RTSP_PORT};
std::atomic<unsigned short> g_mirror_port{AIRTUNE_MIRROR_PORT};

} // namespace

void airtune_service_set_ports(unsigned short rtsp_port, unsigned short mirror_port)
{
    g_rtsp_port = rtsp_port;
    g_mirror_port = mirror_port;
}

void airtune_log_print(void* cls, int level, const char* msg)
{
    (void)cls;
    printf("RAOP LOG(%d): %s\n", level, msg);
    fflush(stdout);
}

airtune_service* airtune_service_init(void* user, airplay_frame_cb_t frame_cb,
                                      airtune_abnormal_exit_cb_t abnormal_cb,
                                      airtune_peer_check_cb_t peer_check)
{
    // May be null. The mirror server then gets no handler, and the callbacks below stay zeroed
    // except for video_exit_abnormal.
    airplay_callbacks_t* host = airplay_callbacks_init(user, frame_cb);
    airtune_service* service = static_cast<airtune_service*>(calloc(1, sizeof(airtune_service)));
    if (!service) {
        // Nothing can run without memory for the record itself.
        abort();
    }
    service->host_callbacks = host;
    service->rtsp_port = g_rtsp_port;
    service->mirror_port = g_mirror_port;
    raop_callbacks_t callbacks;
    memset(&callbacks, 0, sizeof(callbacks));
    if (host) {
        callbacks = host->raop;
    }
    callbacks.video_exit_abnormal = abnormal_cb;

    service->tcpserver = tcpserver_init(service->mirror_port, host ? host->mirror_handler : nullptr);
    // The RTSP side gets the same check and user pointer below, so one rule decides about peers on
    // both ports.
    tcpserver_set_peer_filter(service->tcpserver, peer_check, user);

    std::string pem;
    if (receiver_settings_load_key(pem)) {
        service->raop = raop_init(AIRTUNE_MAX_CLIENTS, &callbacks, pem.c_str(), user);
    }
    // The key text is not needed any longer.
    if (!pem.empty()) {
        memset(&pem[0], 0, pem.size());
    }
    if (service->raop) {
        raop_set_peer_filter(service->raop, peer_check, user);
        raop_set_log_level(service->raop, 8);
        raop_set_log_callback(service->raop, airtune_log_print, nullptr);
        printf("\n\n--[%d] AirTune init success.\n", service->mirror_port);
    } else {
        printf("\n\n--[%d] AirTune init falied.\n", service->mirror_port);
    }
    fflush(stdout);
    pthread_mutex_init(&service->mutex, nullptr);
    return service;
}

int airtune_service_start(airtune_service* service)
{
    if (!service) {
        return -1;
    }
    pthread_mutex_lock(&service->mutex);
    // The mirror server is started even if the RTSP side cannot be, so after a result of -1 it may
    // be running and airtune_service_stop is still needed.
    const int mirror = tcpserver_start(service->tcpserver);
    // Stays -1 without a raop object or a hardware address, which makes the whole start count as
    // failed.
    int rtsp = -1;
    if (service->raop) {
        unsigned char hwaddr[6] = {0};
        if (receiver_settings_load_hwaddr(hwaddr)) {
            // raop_start gets the port by pointer, and the value it leaves there is kept. This
            // matters when the configured port is 0.
            unsigned short port = service->rtsp_port;
            rtsp = raop_start(service->raop, &port, reinterpret_cast<const char*>(hwaddr), 6);
            service->rtsp_port = port;
        }
    }
    if (mirror < 0 || rtsp < 0) {
        printf("--[%d] AirTune start failed.\n\n\n", service->rtsp_port);
    } else {
        printf("--[%d] AirTune start success.\n\n\n", service->rtsp_port);
    }
    fflush(stdout);
    service->mirror_port = tcpserver_get_port(service->tcpserver);
    pthread_mutex_unlock(&service->mutex);
    return (mirror < 0 || rtsp < 0) ? -1 : 0;
}

void airtune_service_stop(airtune_service* service)
{
    if (!service) {
        return;
    }
    pthread_mutex_lock(&service->mutex);
    tcpserver_stop(service->tcpserver);
    if (service->raop) {
        raop_stop(service->raop);
    }
    pthread_mutex_unlock(&service->mutex);
}

void airtune_service_destroy(airtune_service* service)
{
    if (!service) {
        return;
    }
    // No thread may hold or wait for the mutex at this point, so the service has to be stopped
    // first.
    pthread_mutex_destroy(&service->mutex);
    tcpserver_destroy(service->tcpserver);
    raop_destroy(service->raop);
    // Comes after both servers, because the mirror server was given the handler that is freed
    // here.
    airplay_callbacks_destroy(service->host_callbacks);
    free(service);
}
