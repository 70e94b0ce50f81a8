// The built-in receiver's request parser, fed read by read as its connection server feeds it:
// each complete request is read out and the bytes behind it start the next one.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/http_request.h"
#include "support/FuzzInput.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadCutter reads(data, size);
    http_request_t* request = nullptr;
    size_t taken = 0; // the current request's bytes so far
    for (auto piece = reads.next(); !piece.empty(); piece = reads.next()) {
        const char* buffer = reinterpret_cast<const char*>(piece.data());
        int length = int(piece.size());
        while (length > 0) {
            if (!request) {
                request = http_request_init();
                taken = 0;
            }
            const int rest = http_request_add_data(request, buffer, length);
            taken += size_t(length - rest);
            if (http_request_has_error(request)) {
                (void)http_request_get_error_name(request);
                http_request_destroy(request);
                return 0;
            }
            if (!http_request_is_complete(request))
                break;
            // Read everything the service reads, so the sanitizers see every byte of it.
            touchText(http_request_get_method(request));
            touchText(http_request_get_url(request));
            touchText(http_request_get_header(request, "CSeq"));
            touchText(http_request_get_header(request, "Content-Type"));
            int datalen = 0;
            const char* body = http_request_get_data(request, &datalen);
            if (body && datalen > 0)
                touchBytes(body, size_t(datalen));
            // The header cap holds for the bytes as they came, whatever they were.
            if (taken - size_t(datalen) > HTTP_REQUEST_MAX_HEADER_BYTES)
                __builtin_trap();
            http_request_destroy(request);
            request = nullptr;
            buffer += length - rest;
            length = rest;
        }
    }
    http_request_destroy(request);
    return 0;
}
