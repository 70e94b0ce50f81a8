#pragma once

#include "HostPreview/PreviewVersionTwo/LibAirPlay/airplay_mirror_handler.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop.h"

#include <memory>
#include <stdint.h>

class H264Decoder;
struct airtune_service;

// The host callback set from which the service fills its callback table.
struct airplay_callbacks_s
{
    raop_callbacks_t raop;
    airplay_mirror_handler_t* mirror_handler;
};
typedef struct airplay_callbacks_s airplay_callbacks_t;

airplay_callbacks_t* airplay_callbacks_init(void* user, airplay_frame_cb_t frame_cb);
void airplay_callbacks_destroy(airplay_callbacks_t* callbacks);

// The application's callbacks, called on the receiver's threads with the decoder as context.
void airplay_on_frame(const unsigned char* data, uint32_t len, uint32_t flag, void* context,
                      const char* peer);
void airplay_on_abnormal_exit(const char* peer, void* context);
// Accepts only the chosen receiver's address.
int airplay_on_peer_check(void* context, const char* peer);

// Start-up and shutdown steps of the application delegate:
// A new receiver service with the decoder and the callbacks above, started.
airtune_service* airplay_start_service(H264Decoder* decoder);
// Stops and destroys the old service, then makes and starts a new one with the same decoder.
airtune_service* airplay_restart_service(airtune_service* service, H264Decoder* decoder);
// Stops the service's threads and frees it (null does nothing); call before teardown at quit.
void airplay_stop_service(airtune_service* service);

// The process's one receiver, for the application delegate's hooks (main thread):
// start makes a fresh decoder (stored with VorlixGlobal::setH264Decoder, no delegate) and
// starts the service with it; restart replaces the service with the same decoder; stop ends
// the receiver's threads, to be run in the stop sequence before anything is torn down.
void airplay_receiver_start();
void airplay_receiver_restart();
void airplay_receiver_stop();
