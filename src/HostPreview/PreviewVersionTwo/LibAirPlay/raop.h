#pragma once

#include "HostPreview/PreviewVersionTwo/LibAirPlay/httplog.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/netutils.h"

#include <stdint.h>

// The receiver-to-host callback table of the RTSP-style service.
struct raop_callbacks_s
{
    void* cls;
    void (*video_setup)(const char* peer);
    void (*video_close)(const char* peer);
    void (*video_exit_abnormal)(const char* peer, void* user);
    void (*video_heartbeat)(const char* peer);
    void* (*audio_init)(void* cls, int bits, int channels, int samplerate);
    void (*audio_process)(void* cls, void* session, const void* buffer, int buflen);
    void (*audio_destroy)(void* cls, void* session);
    void (*audio_flush)(void* cls, void* session);
    void (*audio_set_volume)(void* cls, void* session, float volume);
    void (*audio_set_metadata)(void* cls, void* session, const void* buffer, int buflen);
    void (*audio_set_coverart)(void* cls, void* session, const void* buffer, int buflen);
    void (*audio_remote_control_id)(void* cls, const char* dacp_id, const char* active_remote_header);
    void (*audio_set_progress)(void* cls, void* session, unsigned int start, unsigned int curr,
                               unsigned int end);
};
typedef struct raop_callbacks_s raop_callbacks_t;

typedef struct raop_s raop_t;

raop_t* raop_init(int max_clients, raop_callbacks_t* callbacks, const char* pemkey, void* user);
// Who may connect (and whose TEARDOWN of type 119 counts); without a filter nobody.
void raop_set_peer_filter(raop_t* raop, netutils_peer_filter_t filter, void* ctx);
void raop_set_log_level(raop_t* raop, int level);
void raop_set_log_callback(raop_t* raop, logger_callback_t callback, void* cls);
// 1 started, 0 already running, negative on failure.
int raop_start(raop_t* raop, unsigned short* port, const char* hwaddr, int hwaddrlen);
void raop_stop(raop_t* raop);
void raop_destroy(raop_t* raop);

// The "type" of streams[0] of a SETUP or TEARDOWN body (a binary property list); 0 with *found 0
// when there is none.
uint64_t raop_stream_type(const char* data, int datalen, int* found);

// The numbers of a "progress: " parameter text (after those 10 characters), read as
// "%u/%u/%u": start, current, end; those missing stay 0, as the form reads them.
void raop_read_progress(const char* text, unsigned int* start, unsigned int* curr, unsigned int* end);

// A connection whose bytes come from elsewhere (tests, fuzzing) while the service is not
// started: served on the socket fd from local to remote (IPv4 addresses). Gives its slot or -1.
int raop_add_connection(raop_t* raop, int fd, const unsigned char local[4], const unsigned char remote[4]);
// One read's bytes, handled as the service's thread handles them; 0 once the connection is gone.
int raop_read_connection(raop_t* raop, int slot, const char* data, int length);
void raop_remove_connections(raop_t* raop);
