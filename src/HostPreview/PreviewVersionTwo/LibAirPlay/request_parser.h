#pragma once

#include <stddef.h>

// A thin adapter over llhttp with the callback contract of http-parser in request mode:
// URL, header field, header value, end of the headers, body and message completion. It accepts the RTSP
// methods and the protocol name RTSP, and stops after each complete request so that the
// bytes behind it can be parsed as the next request.

typedef struct request_parser_s request_parser_t;

typedef int (*request_parser_data_cb)(void* user, const char* at, size_t length);
typedef int (*request_parser_cb)(void* user);

typedef struct
{
    request_parser_data_cb on_url;
    request_parser_data_cb on_header_field;
    request_parser_data_cb on_header_value;
    request_parser_cb on_headers_complete;
    request_parser_data_cb on_body;
    request_parser_cb on_message_complete;
} request_parser_settings;

request_parser_t* request_parser_init(const request_parser_settings* settings, void* user);
void request_parser_destroy(request_parser_t* parser);

// Feeds bytes; gives the number of bytes taken. Once a request is complete the parser
// takes no more bytes (the rest belongs to the next request).
size_t request_parser_execute(request_parser_t* parser, const char* data, size_t length);
// 0 while no error happened.
int request_parser_errno(const request_parser_t* parser);
// The parser's name of its error ("HPE_OK" when none).
const char* request_parser_errno_name(const request_parser_t* parser);
// The method name of the parsed request ("OPTIONS", "SETUP", ...).
const char* request_parser_method_name(const request_parser_t* parser);
