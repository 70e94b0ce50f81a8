#include "HostPreview/PreviewVersionTwo/LibAirPlay/rsakey.h"

#include "HostPreview/PreviewVersionTwo/LibAirPlay/base64.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/bigint.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/types.h>

#define RSA_MIN_PADLEN 8
#define MAX_KEYLEN 512
// The signed block is 0x00 0x01, at least 32 data bytes behind 0xff padding and 0x00: a
// shorter modulus leaves the padding a negative length.
#define MIN_KEYLEN 35

struct rsakey_s
{
    int keylen;
    base64_t* base64;
    bigint_ctx_t* bictx;
    bigint_t* n;
    bigint_t* e;
    bigint_t* d;
    int use_crt;
    bigint_t* p;
    bigint_t* q;
    bigint_t* dp;
    bigint_t* dq;
    bigint_t* qinv;
    int (*fill)(void* context, unsigned char* buf, int len);
    void* fill_context;
};

namespace {

int system_random(void*, unsigned char* buf, int len)
{
    int done = 0;
    while (done < len) {
        const ssize_t n = getrandom(buf + done, static_cast<size_t>(len - done), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        done += static_cast<int>(n);
    }
    return 0;
}

int significant_length(const unsigned char* data, int len)
{
    while (len > 0 && *data == 0) {
        data++;
        len--;
    }
    return len;
}

} // namespace

rsakey_t* rsakey_init(const unsigned char* modulus, int mod_len, const unsigned char* pub_exp, int pub_len,
                      const unsigned char* priv_exp, int priv_len, const unsigned char* p, int plen,
                      const unsigned char* q, int qlen, const unsigned char* dp, int dplen,
                      const unsigned char* dq, int dqlen, const unsigned char* qinv, int qinvlen)
{
    if (!modulus || !pub_exp || !priv_exp || mod_len <= 0 || pub_len <= 0 || priv_len <= 0) {
        return nullptr;
    }
    if (mod_len > MAX_KEYLEN) {
        return nullptr;
    }
    rsakey_t* rsakey = static_cast<rsakey_t*>(calloc(1, sizeof(rsakey_t)));
    if (!rsakey) {
        return nullptr;
    }
    rsakey->keylen = significant_length(modulus, mod_len);
    rsakey->fill = system_random;
    rsakey->base64 = base64_init(nullptr, 0, 1);
    rsakey->bictx = bigint_ctx_init();
    if (!rsakey->base64 || !rsakey->bictx || rsakey->keylen < MIN_KEYLEN) {
        rsakey_destroy(rsakey);
        return nullptr;
    }
    rsakey->n = bigint_import(rsakey->bictx, modulus, mod_len);
    rsakey->e = bigint_import(rsakey->bictx, pub_exp, pub_len);
    rsakey->d = bigint_import(rsakey->bictx, priv_exp, priv_len);
    if (!rsakey->n || !rsakey->e || !rsakey->d || bigint_set_mod(rsakey->bictx, rsakey->n, 0) < 0) {
        rsakey_destroy(rsakey);
        return nullptr;
    }
    if (p && q && dp && dq && qinv && plen > 0 && qlen > 0 && dplen > 0 && dqlen > 0 && qinvlen > 0) {
        rsakey->p = bigint_import(rsakey->bictx, p, plen);
        rsakey->q = bigint_import(rsakey->bictx, q, qlen);
        rsakey->dp = bigint_import(rsakey->bictx, dp, dplen);
        rsakey->dq = bigint_import(rsakey->bictx, dq, dqlen);
        rsakey->qinv = bigint_import(rsakey->bictx, qinv, qinvlen);
        if (rsakey->p && rsakey->q && rsakey->dp && rsakey->dq && rsakey->qinv &&
            bigint_set_mod(rsakey->bictx, rsakey->p, 1) == 0 &&
            bigint_set_mod(rsakey->bictx, rsakey->q, 2) == 0) {
            rsakey->use_crt = 1;
        }
    }
    return rsakey;
}

namespace {

// Reads one DER INTEGER at data[*pos]; gives its bytes and length, or null.
const unsigned char* read_integer(const unsigned char* data, int datalen, int* pos, int* len)
{
    int i = *pos;
    if (i + 2 > datalen || data[i] != 0x02) {
        return nullptr;
    }
    i++;
    int length = data[i++];
    if (length == 0x81) {
        if (i + 1 > datalen) {
            return nullptr;
        }
        length = data[i++];
    } else if (length == 0x82) {
        if (i + 2 > datalen) {
            return nullptr;
        }
        length = (data[i] << 8) | data[i + 1];
        i += 2;
    } else if (length > 0x80) {
        return nullptr;
    }
    if (length > datalen - i) {
        return nullptr;
    }
    *len = length;
    *pos = i + length;
    return data + i;
}

} // namespace

rsakey_t* rsakey_init_pem(const char* pemstr)
{
    static const char* begin_marker = "-----BEGIN RSA PRIVATE KEY-----";
    static const char* end_marker = "-----END RSA PRIVATE KEY-----";
    if (!pemstr) {
        return nullptr;
    }
    const char* begin = strstr(pemstr, begin_marker);
    if (!begin) {
        return nullptr;
    }
    begin += strlen(begin_marker);
    const char* end = strstr(begin, end_marker);
    if (!end) {
        return nullptr;
    }
    base64_t* base64 = base64_init(nullptr, 0, 1);
    if (!base64) {
        return nullptr;
    }
    unsigned char* der = nullptr;
    const int derlen = base64_decode(base64, &der, begin, static_cast<int>(end - begin));
    base64_destroy(base64);
    if (derlen < 0) {
        return nullptr;
    }
    rsakey_t* rsakey = nullptr;
    const unsigned char* ints[9] = {};
    int lens[9] = {};
    int pos = 4;
    bool ok = derlen >= 4 && der[0] == 0x30 && der[1] == 0x82 && ((der[2] << 8) | der[3]) + 4 == derlen;
    for (int i = 0; ok && i < 9; i++) {
        ints[i] = read_integer(der, derlen, &pos, &lens[i]);
        if (!ints[i]) {
            // n, e and d are required; the CRT parts may be missing.
            ok = i > 3;
            break;
        }
    }
    if (ok && lens[0] != 1 && ints[0][0] != 0) {
        ok = false;
    }
    if (ok) {
        rsakey = rsakey_init(ints[1], lens[1], ints[2], lens[2], ints[3], lens[3], ints[4], lens[4], ints[5],
                             lens[5], ints[6], lens[6], ints[7], lens[7], ints[8], lens[8]);
    }
    free(der);
    return rsakey;
}

int rsakey_size(rsakey_t* rsakey)
{
    return rsakey ? rsakey->keylen : 0;
}

int rsakey_sign(rsakey_t* rsakey, char* dst, int dstlen, const char* b64digest, const unsigned char* ipaddr,
                int ipaddrlen, const unsigned char* hwaddr, int hwaddrlen)
{
    if (!rsakey || !dst || !b64digest || (!ipaddr && ipaddrlen > 0) || (!hwaddr && hwaddrlen > 0)) {
        return -1;
    }
    const int k = rsakey->keylen;
    if (dstlen < base64_encoded_length(rsakey->base64, k)) {
        return -1;
    }
    unsigned char* challenge = nullptr;
    const int clen =
        base64_decode(rsakey->base64, &challenge, b64digest, static_cast<int>(strlen(b64digest)));
    if (clen < 0) {
        return -2;
    }
    const int m = clen + ipaddrlen + hwaddrlen;
    if (m > k - 11) {
        free(challenge);
        return -3;
    }
    unsigned char block[MAX_KEYLEN];
    memset(block, 0, sizeof(block));
    const int datalen = m > 32 ? m : 32;
    int i = 0;
    block[i++] = 0x00;
    block[i++] = 0x01;
    memset(block + i, 0xff, k - 3 - datalen);
    i += k - 3 - datalen;
    block[i++] = 0x00;
    memcpy(block + i, challenge, clen);
    i += clen;
    if (ipaddrlen > 0) {
        memcpy(block + i, ipaddr, ipaddrlen);
        i += ipaddrlen;
    }
    if (hwaddrlen > 0) {
        memcpy(block + i, hwaddr, hwaddrlen);
    }
    free(challenge);

    bigint_t* msg = bigint_import(rsakey->bictx, block, k);
    // Blinding: the secret exponent works on msg * r^e, and the result times r^-1 is msg^d.
    bigint_t* r = nullptr;
    bigint_t* rinv = nullptr;
    for (int tries = 0; msg && !rinv && tries < 8; tries++) {
        unsigned char random[MAX_KEYLEN];
        if (rsakey->fill(rsakey->fill_context, random, k) != 0) {
            break;
        }
        random[0] &= 0x7f; // below the modulus almost always; the inverse check catches the rest
        bigint_free(rsakey->bictx, r);
        r = bigint_import(rsakey->bictx, random, k);
        if (r && !bigint_is_zero(r)) {
            rinv = bigint_mod_inverse(rsakey->bictx, r, 0);
        }
    }
    if (msg && !rinv) {
        bigint_free(rsakey->bictx, msg);
        bigint_free(rsakey->bictx, r);
        return -4;
    }
    bigint_t* sig = nullptr;
    bigint_t* re = msg ? bigint_mod_power(rsakey->bictx, r, rsakey->e, 0) : nullptr;
    bigint_t* blinded = re ? bigint_mod_mul(rsakey->bictx, msg, re, 0) : nullptr;
    if (blinded) {
        bigint_t* raw = rsakey->use_crt
                            ? bigint_crt(rsakey->bictx, blinded, rsakey->dp, rsakey->dq, rsakey->qinv)
                            : bigint_mod_power(rsakey->bictx, blinded, rsakey->d, 0);
        sig = raw ? bigint_mod_mul(rsakey->bictx, raw, rinv, 0) : nullptr;
        bigint_free(rsakey->bictx, raw);
    }
    bigint_free(rsakey->bictx, re);
    bigint_free(rsakey->bictx, blinded);
    bigint_free(rsakey->bictx, r);
    bigint_free(rsakey->bictx, rinv);
    int ret = -3;
    unsigned char out[MAX_KEYLEN];
    if (sig && bigint_export(rsakey->bictx, sig, out, k) == 0 &&
        base64_encode(rsakey->base64, dst, dstlen, out, k) >= 0) {
        ret = 0;
    }
    bigint_free(rsakey->bictx, msg);
    bigint_free(rsakey->bictx, sig);
    return ret;
}

void rsakey_set_random_source(rsakey_t* rsakey, int (*fill)(void* context, unsigned char* buf, int len),
                              void* context)
{
    if (!rsakey) {
        return;
    }
    rsakey->fill = fill ? fill : system_random;
    rsakey->fill_context = fill ? context : nullptr;
}

void rsakey_destroy(rsakey_t* rsakey)
{
    if (!rsakey) {
        return;
    }
    bigint_free(rsakey->bictx, rsakey->n);
    bigint_free(rsakey->bictx, rsakey->e);
    bigint_free(rsakey->bictx, rsakey->d);
    bigint_free(rsakey->bictx, rsakey->p);
    bigint_free(rsakey->bictx, rsakey->q);
    bigint_free(rsakey->bictx, rsakey->dp);
    bigint_free(rsakey->bictx, rsakey->dq);
    bigint_free(rsakey->bictx, rsakey->qinv);
    bigint_ctx_destroy(rsakey->bictx);
    base64_destroy(rsakey->base64);
    free(rsakey);
}
