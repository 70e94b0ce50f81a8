/*
 * Puts RTP packets back into sequence in a fixed ring, where a packet's slot is its sequence
 * number modulo 32. Queueing files a packet in its slot and moves last_seqnum on; dequeueing hands
 * out the slot of first_seqnum and steps past it; a flush forgets what is waiting. Those two
 * numbers, both included, bound what is still to be handed out. Nothing here locks, so calls on
 * one ring must not overlap.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop_buffer.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// One slot. audio_buffer points into the ring's single shared block, so it is never freed on its
// own.
struct raop_buffer_entry_t
{
    int filled;
    unsigned char flags;
    unsigned char type;
    unsigned short seqnum;
    unsigned int timestamp;
    unsigned int ssrc;
    int audio_buffer_size;
    int audio_buffer_len;
    void* audio_buffer;
};

// Codec type 2: nothing is decoded, the sound is dropped.
struct null_decoder
{
    void* open() { return nullptr; }
    // The output length is left untouched, so a packet that did arrive is later handed out with
    // length 0.
    void decode(void*, const unsigned char*, int, void*, int*) {}
    void close(void*) {}
};

// a is after b when the signed 16-bit difference is positive.
short seqnum_cmp(unsigned short a, unsigned short b)
{
    // Across the wrap, 1 against 65534 gives -65533, which is 3 as a short, so 1 counts as three
    // after 65534.
    return static_cast<short>(a - b);
}

} // namespace

struct raop_buffer_s
{
    null_decoder decoder;
    void* decoder_handle;
    // While set, the two sequence numbers mean nothing and the next packet queued defines both.
    int is_empty;
    unsigned short first_seqnum;
    unsigned short last_seqnum;
    raop_buffer_entry_t entries[RAOP_BUFFER_LENGTH];
    void* buffer;
};

raop_buffer_t* raop_buffer_init(int codec_type)
{
    if (codec_type != 2) {
        return nullptr;
    }
    raop_buffer_t* rb = static_cast<raop_buffer_t*>(calloc(1, sizeof(raop_buffer_t)));
    if (!rb) {
        return nullptr;
    }
    rb->buffer = malloc(RAOP_BUFFER_LENGTH * RAOP_BUFFER_SLOT_BYTES);
    if (!rb->buffer) {
        free(rb);
        return nullptr;
    }
    for (int i = 0; i < RAOP_BUFFER_LENGTH; i++) {
        raop_buffer_entry_t* entry = &rb->entries[i];
        entry->audio_buffer_size = RAOP_BUFFER_SLOT_BYTES;
        entry->audio_buffer_len = 0;
        entry->audio_buffer = static_cast<char*>(rb->buffer) + i * RAOP_BUFFER_SLOT_BYTES;
    }
    rb->decoder_handle = rb->decoder.open();
    rb->is_empty = 1;
    return rb;
}

int raop_buffer_queue(raop_buffer_t* rb, const unsigned char* data, unsigned short datalen, int use_seqnum)
{
    if (!rb || !data || datalen < 12 || datalen > 32768) {
        return -1;
    }
    (void)use_seqnum;
    const unsigned short seqnum = static_cast<unsigned short>((data[2] << 8) | data[3]);
    // Its turn has already been handed out or flushed away, so storing it would put an old packet
    // in a later one's slot.
    if (!rb->is_empty && seqnum_cmp(seqnum, rb->first_seqnum) < 0) {
        return 0;
    }
    // With first_seqnum 100, packet 131 still fits, while 132 would share slot 4 with 100.
    if (seqnum_cmp(seqnum, rb->first_seqnum) >= RAOP_BUFFER_LENGTH) {
        // Too far ahead: start over at this packet.
        for (int i = 0; i < RAOP_BUFFER_LENGTH; i++) {
            rb->entries[i].filled = 0;
        }
        rb->first_seqnum = seqnum;
        rb->last_seqnum = static_cast<unsigned short>(seqnum - 1);
    }
    // 65536 is a multiple of 32, so slots stay consecutive over the wrap: 65535 uses slot 31 and 0
    // uses slot 0.
    raop_buffer_entry_t* entry = &rb->entries[seqnum % RAOP_BUFFER_LENGTH];
    if (entry->filled && seqnum_cmp(entry->seqnum, seqnum) == 0) {
        return 0;
    }
    entry->flags = data[0];
    entry->type = data[1];
    entry->seqnum = seqnum;
    entry->timestamp = (data[4] << 24) | (data[5] << 16) | (data[6] << 8) | data[7];
    entry->ssrc = (data[8] << 24) | (data[9] << 16) | (data[10] << 8) | data[11];
    entry->filled = 1;
    int outlen = 0;
    rb->decoder.decode(rb->decoder_handle, data + 12, datalen - 12, entry->audio_buffer, &outlen);
    entry->audio_buffer_len = outlen;
    if (rb->is_empty) {
        rb->first_seqnum = seqnum;
        rb->last_seqnum = seqnum;
        rb->is_empty = 0;
    }
    if (seqnum_cmp(seqnum, rb->last_seqnum) > 0) {
        rb->last_seqnum = seqnum;
    }
    return 1;
}

const void* raop_buffer_dequeue(raop_buffer_t* rb, int* length, int no_resend)
{
    if (!rb || !length || rb->is_empty) {
        return nullptr;
    }
    // First 65534 and last 1 give 3 + 1 = 4 places. After the last one is taken, last is first - 1
    // and this is 0.
    const short buflen = seqnum_cmp(rb->last_seqnum, rb->first_seqnum) + 1;
    if (buflen <= 0) {
        return nullptr;
    }
    raop_buffer_entry_t* entry = &rb->entries[rb->first_seqnum % RAOP_BUFFER_LENGTH];
    // A gap at the front holds everything back until the packet comes, the ring spans all 32
    // places, or the caller does not wait for resends.
    if (!no_resend && buflen < RAOP_BUFFER_LENGTH && !entry->filled) {
        return nullptr;
    }
    rb->first_seqnum++;
    if (!entry->filled) {
        // A lost packet becomes silence.
        entry->audio_buffer_len = entry->audio_buffer_size;
        memset(entry->audio_buffer, 0, entry->audio_buffer_len);
        *length = entry->audio_buffer_len;
        return entry->audio_buffer;
    }
    entry->filled = 0;
    *length = entry->audio_buffer_len;
    // The memory stays the ring's: the caller must not free it and must use it before the slot is
    // filled again.
    return entry->audio_buffer;
}

void raop_buffer_flush(raop_buffer_t* rb, int next_seq)
{
    if (!rb) {
        return;
    }
    for (int i = 0; i < RAOP_BUFFER_LENGTH; i++) {
        rb->entries[i].filled = 0;
        rb->entries[i].audio_buffer_len = 0;
    }
    if (next_seq < 0 || next_seq > 0xffff) {
        rb->is_empty = 1;
    } else {
        rb->first_seqnum = static_cast<unsigned short>(next_seq);
        // Restarting at 100 sets last to 99, a span of 0, so nothing is handed out until a packet
        // arrives.
        rb->last_seqnum = static_cast<unsigned short>(next_seq - 1);
        rb->is_empty = 0;
    }
}

void raop_buffer_destroy(raop_buffer_t* rb)
{
    if (!rb) {
        return;
    }
    rb->decoder.close(rb->decoder_handle);
    free(rb->buffer);
    free(rb);
}
