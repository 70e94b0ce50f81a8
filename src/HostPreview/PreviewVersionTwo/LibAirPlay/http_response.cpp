/*
 * Builds a response as one contiguous run of bytes ready for sending. The calls must follow the
 * order of the message: http_response_init writes the status line, http_response_add_header
 * appends header lines, and http_response_finish closes the headers and adds the body. Finishing
 * sets the complete flag, which blocks further text and lets http_response_get_data hand out the
 * buffer. The disconnect flag only travels along for the sender and never appears in the bytes.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/http_response.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct http_response_s
{
    int complete;
    int disconnect;
    char* data;
    // The allocated size; data_length is the part in use. The buffer is not null-terminated.
    int data_size;
    int data_length;
};

namespace {

// Doubles the capacity until the new bytes fit: with 4000 of 4096 in use, 5000 more need 9000, so
// the size goes to 8192 and then 16384.
void response_add_data(http_response_t* response, const char* data, int datalen)
{
    if (!response->data || datalen <= 0) {
        return;
    }
    int newsize = response->data_size;
    while (response->data_length + datalen > newsize) {
        newsize *= 2;
    }
    if (newsize != response->data_size) {
        char* grown = static_cast<char*>(realloc(response->data, newsize));
        if (!grown) {
            return;
        }
        response->data = grown;
        response->data_size = newsize;
    }
    memcpy(response->data + response->data_length, data, datalen);
    response->data_length += datalen;
}

void response_add_text(http_response_t* response, const char* text)
{
    response_add_data(response, text, static_cast<int>(strlen(text)));
}

} // namespace

http_response_t* http_response_init(const char* protocol, int code, const char* message)
{
    assert(protocol && message);
    // Three digits are what a status line expects, and they fit codestr with its terminator.
    if (!protocol || !message || code < 100 || code > 999) {
        return nullptr;
    }
    http_response_t* response = static_cast<http_response_t*>(calloc(1, sizeof(http_response_t)));
    if (!response) {
        return nullptr;
    }
    response->data_size = 4096;
    response->data = static_cast<char*>(malloc(response->data_size));
    if (!response->data) {
        free(response);
        return nullptr;
    }
    char codestr[8];
    snprintf(codestr, sizeof(codestr), "%d", code);
    response_add_text(response, protocol);
    response_add_text(response, " ");
    response_add_text(response, codestr);
    response_add_text(response, " ");
    response_add_text(response, message);
    response_add_text(response, "\r\n");
    return response;
}

void http_response_add_header(http_response_t* response, const char* name, const char* value)
{
    assert(response && name && value);
    // After finishing, a header line would land behind the blank line and count as body, so it is
    // ignored.
    if (!response || !name || !value || response->complete) {
        return;
    }
    response_add_text(response, name);
    response_add_text(response, ": ");
    response_add_text(response, value);
    response_add_text(response, "\r\n");
}

void http_response_finish(http_response_t* response, const char* data, int datalen)
{
    assert(response);
    if (!response || response->complete) {
        return;
    }
    // Content-Length comes from datalen here, so callers need not add it. The doubled line end is
    // the blank line that separates headers from body; without a body only that blank line is
    // written.
    if (data && datalen > 0) {
        char lenstr[16];
        snprintf(lenstr, sizeof(lenstr), "%d", datalen);
        response_add_text(response, "Content-Length: ");
        response_add_text(response, lenstr);
        response_add_text(response, "\r\n\r\n");
        response_add_data(response, data, datalen);
    } else {
        response_add_text(response, "\r\n");
    }
    response->complete = 1;
}

void http_response_set_disconnect(http_response_t* response, int disconnect)
{
    assert(response);
    if (response) {
        response->disconnect = !!disconnect;
    }
}

int http_response_get_disconnect(http_response_t* response)
{
    assert(response);
    return response ? response->disconnect : 0;
}

const char* http_response_get_data(http_response_t* response, int* datalen)
{
    assert(response && datalen);
    // An unfinished response gives null and leaves datalen untouched. The returned pointer stays
    // owned by the response.
    if (!response || !datalen || !response->complete) {
        return nullptr;
    }
    *datalen = response->data_length;
    return response->data;
}

// Accepts null, which httpd_handle_bytes relies on when a request produced no response.
void http_response_destroy(http_response_t* response)
{
    if (!response) {
        return;
    }
    free(response->data);
    free(response);
}
