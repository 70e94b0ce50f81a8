/*
 * Connects the built-in receiver to the application. It fills the table of session callbacks,
 * passes frames, abnormal exits and peer checks on to H264Decoder, and runs the one receiver
 * service. The audio and video session callbacks use nothing of the stream; at most they print a
 * log line. The application callbacks get the decoder as a raw context pointer, so g_decoder has
 * to keep that object alive for as long as a service holds it.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/airplay_function_cb.h"

#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/airtune_service.h"
#include "Platform/Log.h"
#include "Toolbox/VorlixGlobal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {

void video_setup(const char* peer)
{
    (void)peer;
    printf(" --%s", "video_setup");
    fflush(stdout);
}

void video_close(const char* peer)
{
    (void)peer;
    printf(" %s", "video_close");
    fflush(stdout);
}

void video_heartbeat(const char* peer)
{
    (void)peer;
}

// Prints in another order than the parameters: bits 16, channels 2 and samplerate 44100 give
// "audio_init 2 44100 16". The null session is enough because no handler here looks behind that
// pointer.
void* audio_init(void* cls, int bits, int channels, int samplerate)
{
    (void)cls;
    printf(" %s %d %d %d", "audio_init", channels, samplerate, bits);
    fflush(stdout);
    return nullptr;
}

void audio_process(void* cls, void* session, const void* buffer, int buflen)
{
    (void)cls;
    (void)session;
    (void)buffer;
    (void)buflen;
}

void audio_destroy(void* cls, void* session)
{
    (void)cls;
    // The pointer is narrowed to 32 bits to match %x, so on a 64-bit system just its low half is
    // printed.
    printf(" %s %x", "audio_destroy", static_cast<unsigned>(reinterpret_cast<uintptr_t>(session)));
    fflush(stdout);
}

void audio_flush(void* cls, void* session)
{
    (void)cls;
    (void)session;
    printf(" %s", "audio_flush");
    fflush(stdout);
}

void audio_set_volume(void* cls, void* session, float volume)
{
    (void)cls;
    (void)session;
    (void)volume;
    printf(" %s", "audio_set_volume");
    fflush(stdout);
}

void audio_set_metadata(void* cls, void* session, const void* buffer, int buflen)
{
    (void)cls;
    (void)session;
    (void)buffer;
    (void)buflen;
    printf(" %s", "audio_set_metadata");
    fflush(stdout);
}

void audio_set_coverart(void* cls, void* session, const void* buffer, int buflen)
{
    (void)cls;
    (void)session;
    (void)buffer;
    (void)buflen;
    printf(" %s", "audio_set_coverart");
    fflush(stdout);
}

} // namespace

// A null result means the table itself could not be allocated. If just the mirror handler fails,
// the table is still returned, with mirror_handler null.
airplay_callbacks_t* airplay_callbacks_init(void* user, airplay_frame_cb_t frame_cb)
{
    // Zeroed memory keeps the entries not set below null; airtune_service_init puts
    // video_exit_abnormal into its own copy.
    airplay_callbacks_t* cb = static_cast<airplay_callbacks_t*>(calloc(1, sizeof(airplay_callbacks_t)));
    if (!cb) {
        return nullptr;
    }
    cb->raop.cls = nullptr;
    cb->raop.video_setup = video_setup;
    cb->raop.video_close = video_close;
    cb->raop.video_heartbeat = video_heartbeat;
    cb->raop.audio_init = audio_init;
    cb->raop.audio_process = audio_process;
    cb->raop.audio_destroy = audio_destroy;
    cb->raop.audio_flush = audio_flush;
    cb->raop.audio_set_volume = audio_set_volume;
    cb->raop.audio_set_metadata = audio_set_metadata;
    cb->raop.audio_set_coverart = audio_set_coverart;
    cb->mirror_handler = airplay_mirror_handler_init(user, frame_cb);
    return cb;
}

void airplay_callbacks_destroy(airplay_callbacks_t* callbacks)
{
    if (!callbacks) {
        return;
    }
    // The table owns its handler, which must go before the memory that holds the pointer to it.
    airplay_mirror_handler_destroy(callbacks->mirror_handler);
    free(callbacks);
}

void airplay_on_frame(const unsigned char* data, uint32_t len, uint32_t flag, void* context, const char* peer)
{
    H264Decoder* decoder = static_cast<H264Decoder*>(context);
    if (!decoder || !peer) {
        return;
    }
    decoder->decodeFrameData(data, len, flag, std::string(peer));
}

void airplay_on_abnormal_exit(const char* peer, void* context)
{
    (void)peer;
    H264Decoder* decoder = static_cast<H264Decoder*>(context);
    if (decoder) {
        decoder->exitPreviewForAbnormalBySelf();
    }
}

int airplay_on_peer_check(void* context, const char* peer)
{
    (void)context;
    // && binds tighter than ?:, so a null peer gives 0 without asking the decoder.
    return peer && H264Decoder::isChosenPeer(peer) ? 1 : 0;
}

airtune_service* airplay_start_service(H264Decoder* decoder)
{
    airtune_service* service =
        airtune_service_init(decoder, airplay_on_frame, airplay_on_abnormal_exit, airplay_on_peer_check);
    airtune_service_start(service);
    return service;
}

airtune_service* airplay_restart_service(airtune_service* service, H264Decoder* decoder)
{
    // The old service goes first because the new one is set up for the same configured ports.
    airplay_stop_service(service);
    return airplay_start_service(decoder);
}

void airplay_stop_service(airtune_service* service)
{
    if (!service) {
        return;
    }
    airtune_service_stop(service);
    airtune_service_destroy(service);
}

namespace {

// Main thread only.
airtune_service* g_service = nullptr;
// Owns the decoder whose raw pointer the service holds. It stays set after a stop, so
// airplay_receiver_restart can then start a service again.
std::shared_ptr<H264Decoder> g_decoder;

} // namespace

void airplay_receiver_start()
{
    // While a service exists, g_decoder must not be replaced, since the service still uses the old
    // pointer.
    if (g_service) {
        return;
    }
    g_decoder = H264Decoder::init();
    g_decoder->setDelegate({});
    g_service = airplay_start_service(g_decoder.get());
    VorlixGlobal::setH264Decoder(g_decoder);
}

void airplay_receiver_restart()
{
    if (!g_decoder) {
        return;
    }
    g_service = airplay_restart_service(g_service, g_decoder.get());
}

void airplay_receiver_stop()
{
    airplay_stop_service(g_service);
    // With the pointer cleared, a second stop does nothing and a later start makes a new decoder
    // and service.
    g_service = nullptr;
}
