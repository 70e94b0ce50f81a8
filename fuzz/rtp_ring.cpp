// The audio session's ring of RTP packets: records of kind 0 to 0xef are packets as they come
// (ordered by their sequence numbers, as the session queues them), 0xf0 to 0xfe take the next packet out,
// 0xff flushes to the sequence number in the record's first two bytes.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop_buffer.h"
#include "support/FuzzInput.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    raop_buffer_t* ring = raop_buffer_init(2);
    Records records(data, size);
    Records::Record r;
    while (records.next(r)) {
        if (r.kind < 0xf0) {
            raop_buffer_queue(ring, r.bytes.data(), static_cast<unsigned short>(r.bytes.size()), 1);
        } else if (r.kind < 0xff) {
            int length = 0;
            const void* out = raop_buffer_dequeue(ring, &length, r.kind & 1);
            if (out && length > 0)
                touchBytes(out, size_t(length));
        } else {
            const int next = r.bytes.size() >= 2 ? (r.bytes[0] << 8) | r.bytes[1] : -1;
            raop_buffer_flush(ring, next);
        }
    }
    raop_buffer_destroy(ring);
    return 0;
}
