#pragma once

#include <stdint.h>

// Cuts the mirror stream into packets (a 128-byte header, then the payload) and hands codec
// configuration (flag 0) and pictures (flag 1) to the host's frame callback.
typedef void (*airplay_frame_cb_t)(const unsigned char* data, uint32_t len, uint32_t flag, void* user,
                                   const char* peer);

typedef struct airplay_mirror_handler_s airplay_mirror_handler_t;

#define DATA_MEMORY_LEN (2 * 1024 * 1024)
#define MIRROR_HEADER_LEN 128

airplay_mirror_handler_t* airplay_mirror_handler_init(void* user, airplay_frame_cb_t frame_cb);
void airplay_mirror_handler_reset(airplay_mirror_handler_t* handler);
void airplay_mirror_handler_process_data(airplay_mirror_handler_t* handler, const char* peer,
                                         const unsigned char* bytes, int length);
void airplay_mirror_handler_destroy(airplay_mirror_handler_t* handler);
