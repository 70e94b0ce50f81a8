/*
 * Does unsigned big-number arithmetic for modular exponentiation, including the two-prime form
 * with CRT. The functions on Limbs do the work; the bigint_* functions check arguments, convert
 * big-endian bytes and wrap results in new objects that the caller releases with bigint_free. A
 * context holds prepared odd moduli by index, and bigint_set_mod must fill an index before a
 * modular function uses it. bigint_crt expects p at index 1 and q at index 2.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/bigint.h"

#include <algorithm>
#include <new>
#include <stddef.h>
#include <stdint.h>
#include <vector>

// Little-endian 32-bit limbs, no leading zero limbs.
struct bigint_s
{
    // Zero is the empty vector. Comparison and bit length go by the size, so results have to be
    // trimmed.
    std::vector<uint32_t> limbs;
};

namespace {

using Limbs = std::vector<uint32_t>;

void trim(Limbs& a)
{
    while (!a.empty() && a.back() == 0) {
        a.pop_back();
    }
}

// Without leading zero limbs the longer number is the larger one; for equal sizes the highest
// differing limb decides.
int compare(const Limbs& a, const Limbs& b)
{
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// a -= b, a >= b.
void sub_in_place(Limbs& a, const Limbs& b)
{
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); i++) {
        // A negative difference gets 2^32 added and borrows from the next limb: 0 - 1 gives
        // 0xFFFFFFFF and borrow 1. With a below b the last borrow would be lost.
        int64_t d = static_cast<int64_t>(a[i]) - borrow - (i < b.size() ? b[i] : 0);
        borrow = d < 0 ? 1 : 0;
        a[i] = static_cast<uint32_t>(d + (borrow << 32));
    }
    trim(a);
}

Limbs add(const Limbs& a, const Limbs& b)
{
    // One more limb than the longer operand takes the last carry: 0xFFFFFFFF + 1 becomes the limbs
    // 0, 1.
    Limbs r(std::max(a.size(), b.size()) + 1, 0);
    uint64_t carry = 0;
    for (size_t i = 0; i + 1 < r.size(); i++) {
        uint64_t s = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        r[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    r.back() = static_cast<uint32_t>(carry);
    trim(r);
    return r;
}

Limbs mul(const Limbs& a, const Limbs& b)
{
    if (a.empty() || b.empty()) {
        return {};
    }
    Limbs r(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); i++) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); j++) {
            // Cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1.
            uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        // No earlier row has reached this limb, so the carry is stored rather than added.
        r[i + b.size()] = static_cast<uint32_t>(carry);
    }
    trim(r);
    return r;
}

size_t bit_length(const Limbs& a)
{
    if (a.empty()) {
        return 0;
    }
    // Full limbs below the top one count 32 each: the limbs 0, 5 give 32 + 3 = 35.
    size_t bits = (a.size() - 1) * 32;
    uint32_t top = a.back();
    while (top) {
        bits++;
        top >>= 1;
    }
    return bits;
}

bool bit(const Limbs& a, size_t i)
{
    return i / 32 < a.size() && ((a[i / 32] >> (i % 32)) & 1);
}

// a mod m by shift and subtract: simple, and fast enough for one signature per request.
Limbs mod(const Limbs& a, const Limbs& m)
{
    if (compare(a, m) < 0) {
        return a;
    }
    Limbs r;
    for (size_t i = bit_length(a); i-- > 0;) {
        // r = r * 2 + bit
        uint32_t carry = bit(a, i) ? 1 : 0;
        for (auto& limb : r) {
            uint32_t next = limb >> 31;
            limb = (limb << 1) | carry;
            carry = next;
        }
        // The carry becomes a new top limb only when it is 1, so r never gets a leading zero limb.
        if (carry) {
            r.push_back(carry);
        }
        // r was below m before the doubling, so it is now below 2m and one subtraction is enough.
        // For 13 mod 5 the bits 1101 take r through 1, 3, 6 - 5 = 1 and 3.
        if (compare(r, m) >= 0) {
            sub_in_place(r, m);
        }
    }
    return r;
}

void shift_right_one(Limbs& a)
{
    for (size_t i = 0; i < a.size(); i++) {
        a[i] = (a[i] >> 1) | (i + 1 < a.size() ? a[i + 1] << 31 : 0);
    }
    trim(a);
}

bool is_even(const Limbs& a)
{
    return a.empty() || (a[0] & 1) == 0;
}

// x / 2 mod m, m odd and x below m.
void half_mod(Limbs& x, const Limbs& m)
{
    // Adding the odd m makes an odd x even without changing it mod m. With m = 7, x = 3 becomes (3
    // + 7) / 2 = 5, and 5 * 2 = 10 is 3 mod 7.
    if (!is_even(x)) {
        x = add(x, m);
    }
    shift_right_one(x);
}

// x - y mod m, both below m.
Limbs sub_mod(const Limbs& x, const Limbs& y, const Limbs& m)
{
    Limbs r = x;
    // Limbs have no sign, so m is added first where the difference would fall below zero.
    if (compare(r, y) < 0) {
        r = add(r, m);
    }
    sub_in_place(r, y);
    return r;
}

// a^-1 mod m for an odd m (binary extended Euclid); empty when there is none.
Limbs inverse(const Limbs& value, const Limbs& m)
{
    Limbs u = mod(value, m);
    Limbs v = m;
    // The loop keeps x1 * value equal to u and x2 * value equal to v, both mod m. It starts with u
    // = value, x1 = 1 and v = m, x2 = 0, so whichever side reaches 1 has the inverse beside it.
    Limbs x1{1}, x2;
    const Limbs one{1};
    if (u.empty()) {
        return {};
    }
    while (compare(u, one) != 0 && compare(v, one) != 0) {
        // Zero here means value and m share a factor. The check must come before the halving
        // loops, since zero counts as even and they would not end.
        if (u.empty() || v.empty()) {
            return {};
        }
        while (is_even(u)) {
            shift_right_one(u);
            half_mod(x1, m);
        }
        while (is_even(v)) {
            shift_right_one(v);
            half_mod(x2, m);
        }
        // Both are odd here, so the difference is even and the next round can halve it. For value
        // 3 and m 7, v goes 7, 4, 2, 1 while x2 goes 0, 6, 3, 5; the result is 5, as 3 * 5 = 15 is
        // 1 mod 7.
        if (compare(u, v) >= 0) {
            sub_in_place(u, v);
            x1 = sub_mod(x1, x2, m);
        } else {
            sub_in_place(v, u);
            x2 = sub_mod(x2, x1, m);
        }
    }
    return compare(u, one) == 0 ? x1 : x2;
}

// Montgomery arithmetic for an odd modulus.
struct Modulus
{
    Limbs m;
    uint32_t minv = 0; // -m^-1 mod 2^32
    Limbs r2;          // R^2 mod m, R = 2^(32 * size)
    bool set = false;

    void init(const Limbs& modulus)
    {
        m = modulus;
        // For an odd m[0], 1 is its inverse mod 2. Each step doubles the number of correct low
        // bits, so five steps reach 32.
        uint32_t inv = 1;
        for (int i = 0; i < 5; i++) {
            inv *= 2 - m[0] * inv;
        }
        minv = static_cast<uint32_t>(0u - inv);
        // A one behind 2 * size zero limbs is R^2. The slow reduction runs once here, so that mont
        // can later bring numbers into Montgomery form.
        Limbs big(2 * m.size() + 1, 0);
        big.back() = 1;
        r2 = mod(big, m);
        set = true;
    }

    // a * b * R^-1 mod m, a and b below m.
    Limbs mont(const Limbs& a, const Limbs& b) const
    {
        const size_t n = m.size();
        // Two limbs above the modulus size hold the carries of a round.
        std::vector<uint32_t> t(n + 2, 0);
        for (size_t i = 0; i < n; i++) {
            const uint64_t ai = i < a.size() ? a[i] : 0;
            uint64_t carry = 0;
            for (size_t j = 0; j < n; j++) {
                uint64_t s = ai * (j < b.size() ? b[j] : 0) + t[j] + carry;
                t[j] = static_cast<uint32_t>(s);
                carry = s >> 32;
            }
            uint64_t s = static_cast<uint64_t>(t[n]) + carry;
            t[n] = static_cast<uint32_t>(s);
            t[n + 1] = static_cast<uint32_t>(s >> 32);
            // u is chosen so that adding u * m makes the lowest limb zero. Just the carry of that
            // limb is kept, and the others move down one place, which divides by 2^32; n rounds
            // together divide by R.
            const uint64_t u = static_cast<uint32_t>(t[0] * minv);
            carry = (u * m[0] + t[0]) >> 32;
            for (size_t j = 1; j < n; j++) {
                s = u * m[j] + t[j] + carry;
                t[j - 1] = static_cast<uint32_t>(s);
                carry = s >> 32;
            }
            s = static_cast<uint64_t>(t[n]) + carry;
            t[n - 1] = static_cast<uint32_t>(s);
            t[n] = t[n + 1] + static_cast<uint32_t>(s >> 32);
            t[n + 1] = 0;
        }
        // The sum may need one limb more than m, but with both inputs below m it stays below 2m,
        // so one subtraction finishes it.
        Limbs r(t.begin(), t.begin() + n + 1);
        trim(r);
        if (compare(r, m) >= 0) {
            sub_in_place(r, m);
        }
        return r;
    }

    Limbs power(const Limbs& base, const Limbs& exp) const
    {
        const Limbs b = mod(base, m);
        const Limbs bm = mont(b, r2);
        Limbs one{1};
        Limbs acc = mont(one, r2); // R mod m
        // Squares for each exponent bit from the top and multiplies where the bit is set. Exponent
        // 5 (101) gives x, x^2, then x^4 * x = x^5. A zero exponent skips the loop and leaves 1
        // mod m.
        for (size_t i = bit_length(exp); i-- > 0;) {
            acc = mont(acc, acc);
            if (bit(exp, i)) {
                acc = mont(acc, bm);
            }
        }
        // A Montgomery product with plain 1 takes the factor R out again.
        return mont(acc, one);
    }
};

} // namespace

struct bigint_ctx_s
{
    Modulus mods[BIGINT_NUM_MODS];
};

bigint_ctx_t* bigint_ctx_init(void)
{
    return new (std::nothrow) bigint_ctx_t();
}

void bigint_ctx_destroy(bigint_ctx_t* ctx)
{
    delete ctx;
}

bigint_t* bigint_import(bigint_ctx_t* ctx, const unsigned char* data, int len)
{
    if (!ctx || (!data && len > 0) || len < 0) {
        return nullptr;
    }
    bigint_t* bi = new (std::nothrow) bigint_t();
    if (!bi) {
        return nullptr;
    }
    // Rounds up to whole limbs. The bytes 01 02 03 04 05 become 0x02030405 and 0x01, lowest limb
    // first; leading zero bytes vanish in the trim, and length 0 gives zero.
    bi->limbs.assign((len + 3) / 4, 0);
    for (int i = 0; i < len; i++) {
        const int pos = len - 1 - i; // byte i counted from the least significant end
        bi->limbs[i / 4] |= static_cast<uint32_t>(data[pos]) << (8 * (i % 4));
    }
    trim(bi->limbs);
    return bi;
}

int bigint_export(bigint_ctx_t* ctx, const bigint_t* bi, unsigned char* data, int len)
{
    if (!ctx || !bi || !data || len < 0) {
        return -1;
    }
    // A value that does not fit is refused before anything is written. A shorter one is filled
    // with zeros in front: 0x1234 in 4 bytes is 00 00 12 34.
    if (bit_length(bi->limbs) > static_cast<size_t>(len) * 8) {
        return -1;
    }
    for (int i = 0; i < len; i++) {
        const size_t limb = i / 4;
        const uint32_t v = limb < bi->limbs.size() ? bi->limbs[limb] : 0;
        data[len - 1 - i] = static_cast<unsigned char>(v >> (8 * (i % 4)));
    }
    return 0;
}

void bigint_free(bigint_ctx_t*, bigint_t* bi)
{
    delete bi;
}

int bigint_is_zero(const bigint_t* bi)
{
    // Null counts as zero, so this also answers 1 for the null of a failed call.
    return !bi || bi->limbs.empty();
}

int bigint_set_mod(bigint_ctx_t* ctx, const bigint_t* modulus, int index)
{
    // The modulus must be odd, because minv exists only then, and half_mod relies on it as well.
    // The limbs are copied, so the caller may free the modulus afterwards.
    if (!ctx || !modulus || index < 0 || index >= BIGINT_NUM_MODS || modulus->limbs.empty() ||
        !(modulus->limbs[0] & 1)) {
        return -1;
    }
    ctx->mods[index].init(modulus->limbs);
    return 0;
}

bigint_t* bigint_mod_power(bigint_ctx_t* ctx, const bigint_t* base, const bigint_t* exp, int index)
{
    if (!ctx || !base || !exp || index < 0 || index >= BIGINT_NUM_MODS || !ctx->mods[index].set) {
        return nullptr;
    }
    bigint_t* r = new (std::nothrow) bigint_t();
    if (r) {
        // Base may exceed the modulus; power reduces it first.
        r->limbs = ctx->mods[index].power(base->limbs, exp->limbs);
    }
    return r;
}

bigint_t* bigint_mod_mul(bigint_ctx_t* ctx, const bigint_t* a, const bigint_t* b, int index)
{
    if (!ctx || !a || !b || index < 0 || index >= BIGINT_NUM_MODS || !ctx->mods[index].set) {
        return nullptr;
    }
    bigint_t* r = new (std::nothrow) bigint_t();
    if (r) {
        // Multiplies plainly and reduces once, so neither factor has to be below the modulus.
        r->limbs = mod(mul(a->limbs, b->limbs), ctx->mods[index].m);
    }
    return r;
}

bigint_t* bigint_mod_inverse(bigint_ctx_t* ctx, const bigint_t* a, int index)
{
    if (!ctx || !a || index < 0 || index >= BIGINT_NUM_MODS || !ctx->mods[index].set) {
        return nullptr;
    }
    Limbs inv = inverse(a->limbs, ctx->mods[index].m);
    // Null also stands for a number that has no inverse, such as zero or one sharing a factor with
    // the modulus.
    if (inv.empty()) {
        return nullptr;
    }
    bigint_t* r = new (std::nothrow) bigint_t();
    if (r) {
        r->limbs = std::move(inv);
    }
    return r;
}

bigint_t* bigint_crt(bigint_ctx_t* ctx, const bigint_t* x, const bigint_t* dp, const bigint_t* dq,
                     const bigint_t* qinv)
{
    if (!ctx || !x || !dp || !dq || !qinv || !ctx->mods[1].set || !ctx->mods[2].set) {
        return nullptr;
    }
    const Modulus& p = ctx->mods[1];
    const Modulus& q = ctx->mods[2];
    const Limbs m1 = p.power(x->limbs, dp->limbs);
    const Limbs m2 = q.power(x->limbs, dq->limbs);
    // h = qinv * (m1 - m2) mod p
    Limbs diff = m1;
    // q may be larger than p, so m2 has to be reduced before the subtraction mod p.
    const Limbs m2p = mod(m2, p.m);
    if (compare(diff, m2p) < 0) {
        diff = add(diff, p.m);
    }
    sub_in_place(diff, m2p);
    const Limbs h = mod(mul(mod(qinv->limbs, p.m), diff), p.m);
    bigint_t* r = new (std::nothrow) bigint_t();
    if (r) {
        // The sum matches m1 mod p and m2 mod q and stays below p * q. With p = 5, q = 3, m1 = 2,
        // m2 = 1 and qinv = 2, h is 2 and the result 1 + 2 * 3 = 7.
        r->limbs = add(m2, mul(h, q.m));
    }
    return r;
}
