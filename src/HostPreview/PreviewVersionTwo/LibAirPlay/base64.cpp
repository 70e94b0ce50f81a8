/*
 * Converts between bytes and Base64 text with a configurable alphabet. base64_init checks the
 * alphabet and stores the options; encoding looks characters up by index, while decoding uses a
 * reverse table that the first base64_decode call builds in the codec object. Both directions work
 * on groups of three bytes and four characters, 6 bits to a character. Decoding first makes a copy
 * of the text with spaces and padding settled, so its main loop meets whole groups only.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/base64.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#define DEFAULT_CHARLIST "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

struct base64_s
{
    char charlist[65];
    // Gives the 6-bit value of a character, -1 outside the alphabet. It means nothing until
    // charmap_ready is set.
    signed char charmap[256];
    int charmap_ready;
    int use_padding;
    int skip_spaces;
};

base64_t* base64_init(const char* charlist, int use_padding, int skip_spaces)
{
    if (!charlist) {
        charlist = DEFAULT_CHARLIST;
    }
    if (strlen(charlist) != 64) {
        return nullptr;
    }
    for (int i = 0; i < 64; i++) {
        // These cannot stand for a value: "=" is padding, and line breaks may be skipped as
        // spaces.
        if (charlist[i] == '\r' || charlist[i] == '\n' || charlist[i] == '=') {
            return nullptr;
        }
    }
    base64_t* base64 = static_cast<base64_t*>(calloc(1, sizeof(base64_t)));
    if (!base64) {
        return nullptr;
    }
    memcpy(base64->charlist, charlist, 64);
    base64->use_padding = use_padding;
    base64->skip_spaces = skip_spaces;
    return base64;
}

int base64_encoded_length(base64_t* base64, int srclen)
{
    if (!base64 || srclen < 0) {
        return -1;
    }
    if (base64->use_padding) {
        // Each started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 +
        // 1 = 9.
        return (srclen + 2) / 3 * 4 + 1;
    }
    // Without padding, one byte left over takes 2 characters and two take 3: 4 bytes need 4 + 2 +
    // 1 = 7.
    int len = srclen / 3 * 4;
    if (srclen % 3 == 1) {
        len += 2;
    } else if (srclen % 3 == 2) {
        len += 3;
    }
    return len + 1;
}

int base64_encode(base64_t* base64, char* dst, int dstsize, const unsigned char* src, int srclen)
{
    if (!base64 || !dst || (srclen > 0 && !src) || srclen < 0) {
        return -1;
    }
    if (dstsize < base64_encoded_length(base64, srclen)) {
        return -1;
    }
    int out = 0;
    int i = 0;
    for (; i + 2 < srclen; i += 3) {
        const unsigned v = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
        dst[out++] = base64->charlist[(v >> 18) & 0x3f];
        dst[out++] = base64->charlist[(v >> 12) & 0x3f];
        dst[out++] = base64->charlist[(v >> 6) & 0x3f];
        dst[out++] = base64->charlist[v & 0x3f];
    }
    const int rest = srclen - i;
    if (rest > 0) {
        // Missing bytes count as zero bits. The single byte 0x4D gives the values 19 and 16, "TQ"
        // in the standard alphabet, and "TQ==" with padding.
        const unsigned v = (src[i] << 16) | (rest == 2 ? src[i + 1] << 8 : 0);
        dst[out++] = base64->charlist[(v >> 18) & 0x3f];
        dst[out++] = base64->charlist[(v >> 12) & 0x3f];
        if (rest == 2) {
            dst[out++] = base64->charlist[(v >> 6) & 0x3f];
        } else if (base64->use_padding) {
            dst[out++] = '=';
        }
        if (base64->use_padding) {
            dst[out++] = '=';
        }
    }
    dst[out] = '\0';
    return out;
}

int base64_decode(base64_t* base64, unsigned char** dst, const char* src, int srclen)
{
    if (!base64 || !dst || !src || srclen < 0) {
        return -1;
    }
    if (!base64->charmap_ready) {
        memset(base64->charmap, -1, sizeof(base64->charmap));
        for (int i = 0; i < 64; i++) {
            base64->charmap[static_cast<unsigned char>(base64->charlist[i])] = static_cast<signed char>(i);
        }
        base64->charmap_ready = 1;
    }
    // The extra bytes leave room for the two "=" that may be added below.
    char* text = static_cast<char*>(malloc(srclen + 3));
    if (!text) {
        return -1;
    }
    int len = 0;
    for (int i = 0; i < srclen; i++) {
        if (base64->skip_spaces && isspace(static_cast<unsigned char>(src[i]))) {
            continue;
        }
        text[len++] = src[i];
    }
    // The missing "=" are put back so that one loop serves both modes. One character left over
    // carries just 6 bits, too few for a byte. Text that already has its "=" is accepted here too.
    if (!base64->use_padding) {
        if (len % 4 == 1) {
            free(text);
            return -2;
        }
        if (len % 4 == 2) {
            text[len++] = '=';
            text[len++] = '=';
        } else if (len % 4 == 3) {
            text[len++] = '=';
        }
    }
    if (len % 4 != 0) {
        free(text);
        return -3;
    }
    // The extra byte keeps the request above zero for empty text, which succeeds with length 0 and
    // an area to free.
    unsigned char* out = static_cast<unsigned char*>(malloc(len / 4 * 3 + 1));
    if (!out) {
        free(text);
        return -4;
    }
    int outlen = 0;
    int ended = 0;
    for (int g = 0; g < len; g += 4) {
        if (ended) {
            free(text);
            free(out);
            return -7;
        }
        int vals[4];
        int pads = 0;
        for (int k = 0; k < 4; k++) {
            const char c = text[g + k];
            if (c == '=') {
                // The first byte of a group needs two characters, so padding cannot begin earlier.
                if (k < 2) {
                    free(text);
                    free(out);
                    return -6;
                }
                vals[k] = 0;
                pads++;
                continue;
            }
            if (pads > 0) {
                // A character after "=" within the group.
                free(text);
                free(out);
                return -5;
            }
            const int v = base64->charmap[static_cast<unsigned char>(c)];
            if (v < 0) {
                free(text);
                free(out);
                return -5;
            }
            vals[k] = v;
        }
        // "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000; with two pads just the top byte 0x4D is
        // written.
        const unsigned v = (vals[0] << 18) | (vals[1] << 12) | (vals[2] << 6) | vals[3];
        out[outlen++] = static_cast<unsigned char>(v >> 16);
        if (pads < 2) {
            out[outlen++] = static_cast<unsigned char>(v >> 8);
        }
        if (pads < 1) {
            out[outlen++] = static_cast<unsigned char>(v);
        }
        // Padding may only close the text, so one more group after this one ends in -7.
        if (pads > 0) {
            ended = 1;
        }
    }
    // The caller's pointer is written only on success; the error paths leave it alone and free
    // both areas themselves.
    free(text);
    *dst = out;
    return outlen;
}

void base64_destroy(base64_t* base64)
{
    free(base64);
}
