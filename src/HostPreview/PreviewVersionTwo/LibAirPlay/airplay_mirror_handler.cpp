/*
 * Rebuilds mirror packets from stream reads of arbitrary size. airplay_mirror_handler_process_data
 * appends each read to one buffer; process_buffer takes complete packets from its front and calls
 * the frame callback on the same thread before it looks at the next packet. An incomplete packet
 * stays buffered for the next call. Nothing here locks, so calls for one handler must not overlap.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/airplay_mirror_handler.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct airplay_mirror_handler_s
{
    // Bytes not yet parsed, data_length of them valid, with a packet header expected at offset 0.
    unsigned char* data;
    int data_length;
    // Holds the payload being delivered. The next packet overwrites it, so a callback that needs
    // the bytes later must copy them.
    unsigned char* payload;
    void* user;
    airplay_frame_cb_t frame_cb;
    char peer[32];
};

airplay_mirror_handler_t* airplay_mirror_handler_init(void* user, airplay_frame_cb_t frame_cb)
{
    airplay_mirror_handler_t* h = static_cast<airplay_mirror_handler_t*>(calloc(1, sizeof(*h)));
    if (!h) {
        return nullptr;
    }
    h->data = static_cast<unsigned char*>(malloc(DATA_MEMORY_LEN));
    h->payload = static_cast<unsigned char*>(malloc(DATA_MEMORY_LEN));
    if (!h->data || !h->payload) {
        free(h->data);
        free(h->payload);
        free(h);
        return nullptr;
    }
    h->user = user;
    h->frame_cb = frame_cb;
    return h;
}

void airplay_mirror_handler_reset(airplay_mirror_handler_t* h)
{
    if (!h) {
        return;
    }
    h->data_length = 0;
    // With the peer cleared too, the next read counts as coming from a new one.
    h->peer[0] = '\0';
}

namespace {

// The largest payload that fits the buffer together with its header: 2097152 - 128 = 2097024
// bytes.
const int kMaxPayload = DATA_MEMORY_LEN - MIRROR_HEADER_LEN;

// Takes every complete packet from the front of the buffer.
void process_buffer(airplay_mirror_handler_t* h)
{
    // Length and type lie in the first 8 bytes, so a packet can be judged before its whole header
    // is there.
    while (h->data_length >= 8) {
        const unsigned char* p = h->data;
        // Little-endian: bytes 00 04 00 00 give 1024. A top byte of 0x80 or more gives a negative
        // length, which is refused below.
        const int32_t len =
            static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
        const unsigned type = p[4] | (p[5] << 8);
        // A packet without payload is dropped once at least one byte follows its header; until
        // then the check further down keeps it waiting.
        if (len == 0 && h->data_length > MIRROR_HEADER_LEN) {
            memmove(h->data, h->data + MIRROR_HEADER_LEN, h->data_length - MIRROR_HEADER_LEN);
            h->data_length -= MIRROR_HEADER_LEN;
            continue;
        }
        if (len < 0 || len > kMaxPayload) {
            // Such a packet can never arrive whole: start over with the next bytes.
            h->data_length = 0;
            return;
        }
        if (len == 0 || h->data_length < MIRROR_HEADER_LEN + len) {
            return;
        }
        memcpy(h->payload, h->data + MIRROR_HEADER_LEN, len);
        const int used = MIRROR_HEADER_LEN + len;
        memmove(h->data, h->data + used, h->data_length - used);
        h->data_length -= used;
        if (type == 0x0101) {
            if (h->user && h->frame_cb) {
                h->frame_cb(h->payload, static_cast<uint32_t>(len), 1, h->user, h->peer);
            }
        } else if (type == 0x0100) {
            // Longer configuration packets leave the buffer like the others but are not delivered.
            if (len < 1024) {
                printf("------play sps pps %d--------\n", len);
                if (h->frame_cb) {
                    h->frame_cb(h->payload, static_cast<uint32_t>(len), 0, h->user, h->peer);
                }
            }
        }
    }
}

} // namespace

void airplay_mirror_handler_process_data(airplay_mirror_handler_t* h, const char* peer,
                                         const unsigned char* bytes, int length)
{
    if (!h || !peer) {
        printf("AirPlay Handler or Request ip is NULL");
        return;
    }
    // Leftover bytes of one peer must not be joined to the stream of another, so a changed address
    // empties the buffer.
    if (strncmp(peer, h->peer, sizeof(h->peer)) != 0) {
        h->data_length = 0;
        snprintf(h->peer, sizeof(h->peer), "%s", peer);
        printf("AirPlay Handler reset");
    }
    if (!bytes || length <= 0) {
        printf(" data_length + bytes_length > DATA_MEMORY_LEN  %d,data_length %d", length, h->data_length);
        return;
    }
    // Append what fits, take the packets out, then go on with the rest of the read.
    while (length > 0) {
        // A read larger than the free room goes in piece by piece, as process_buffer makes room
        // between the pieces.
        const int room = DATA_MEMORY_LEN - h->data_length;
        const int take = length < room ? length : room;
        if (take <= 0) {
            // A full buffer that holds no complete packet cannot make progress.
            h->data_length = 0;
            continue;
        }
        memcpy(h->data + h->data_length, bytes, take);
        h->data_length += take;
        bytes += take;
        length -= take;
        process_buffer(h);
    }
}

void airplay_mirror_handler_destroy(airplay_mirror_handler_t* h)
{
    if (!h) {
        return;
    }
    free(h->data);
    free(h->payload);
    free(h);
}
