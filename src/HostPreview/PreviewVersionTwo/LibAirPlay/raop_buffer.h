#pragma once

// The audio session's ring of 32 RTP packets, ordered by sequence number (16-bit, with wrap-around).
typedef struct raop_buffer_s raop_buffer_t;

#define RAOP_BUFFER_LENGTH 32
#define RAOP_BUFFER_SLOT_BYTES 2048

raop_buffer_t* raop_buffer_init(int codec_type);
// -1 refused (length), 0 not stored (late or duplicate), 1 stored.
int raop_buffer_queue(raop_buffer_t* raop_buffer, const unsigned char* data, unsigned short datalen,
                      int use_seqnum);
// The next buffer in sequence order, or null (empty, or waiting for a missing packet).
const void* raop_buffer_dequeue(raop_buffer_t* raop_buffer, int* length, int no_resend);
// A next sequence number of 0..65535 restarts the ring there; anything else empties it.
void raop_buffer_flush(raop_buffer_t* raop_buffer, int next_seq);
void raop_buffer_destroy(raop_buffer_t* raop_buffer);
