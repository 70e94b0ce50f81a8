/*
 * Changes the first 16 bytes of a payload reversibly with a vector and an index table. The pair
 * comes from the defaults, from the caller or from settings, where fromUserDefaults reads the
 * stored values and fromSettings checks them. After construction no method changes the pair, and
 * unscramble undoes scramble only with the same one.
 */
#include "Mirror/MirrorScrambler.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>
#include <vector>

namespace {

const MirrorScrambler::Vector kDefaultVector = {0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x4B, 0xE8, 0x06,
                                                0x7D, 0xB2, 0x3F, 0xA4, 0x68, 0x1C, 0xD5, 0x87};
const MirrorScrambler::Table kDefaultTable = {7, 12, 3, 15, 0, 9, 5, 14, 1, 11, 6, 2, 13, 8, 4, 10};

// Turns a stored list or text into exactly 16 integers, or nothing if the count is wrong or one
// entry is no number. Ranges are left to the caller, as they differ for vector and table.
std::optional<std::vector<int64_t>> sixteenNumbers(const QVariant& value)
{
    QStringList parts;
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        for (const QVariant& v : value.toList())
            parts << v.toString().trimmed();
    } else if (value.canConvert<QString>()) {
        parts = value.toString().split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts);
    }
    if (parts.size() != 16)
        return std::nullopt;
    std::vector<int64_t> out;
    for (const QString& p : parts) {
        bool ok = false;
        // Base 0 follows the C prefixes: "0x10" reads as 16 and "010" as 8.
        const qlonglong n = p.toLongLong(&ok, 0);
        if (!ok)
            return std::nullopt;
        out.push_back(n);
    }
    return out;
}

} // namespace

MirrorScrambler::MirrorScrambler() : vector_(kDefaultVector), table_(kDefaultTable) {}

// Takes the pair unchecked: table entries index 16-byte arrays, so they must be a permutation of
// 0..15.
MirrorScrambler::MirrorScrambler(const Vector& vector, const Table& table) : vector_(vector), table_(table) {}

const MirrorScrambler::Vector& MirrorScrambler::defaultVector()
{
    return kDefaultVector;
}

const MirrorScrambler::Table& MirrorScrambler::defaultTable()
{
    return kDefaultTable;
}

MirrorScrambler MirrorScrambler::fromSettings(const QVariant& vector, const QVariant& table,
                                              bool* usedDefault)
{
    Vector v = kDefaultVector;
    Table t = kDefaultTable;
    bool fellBack = false;

    // An unset value keeps the default without counting as a fallback. Vector and table are judged
    // apart, so a bad table leaves a valid vector in use.
    if (vector.isValid()) {
        auto nums = sixteenNumbers(vector);
        bool ok = nums.has_value();
        for (size_t i = 0; ok && i < 16; ++i)
            ok = (*nums)[i] >= 0 && (*nums)[i] <= 255;
        if (ok) {
            for (size_t i = 0; i < 16; ++i)
                v[i] = uint8_t((*nums)[i]);
        } else {
            fellBack = true;
        }
    }
    if (table.isValid()) {
        auto nums = sixteenNumbers(table);
        bool ok = nums.has_value();
        std::array<bool, 16> seen{};
        for (size_t i = 0; ok && i < 16; ++i) {
            const int64_t n = (*nums)[i];
            // Sixteen distinct values within 0..15 form a permutation. A repeated index would drop
            // one sum, and unscramble could not restore that byte.
            ok = n >= 0 && n <= 15 && !seen[size_t(n)];
            if (ok)
                seen[size_t(n)] = true;
        }
        if (ok) {
            for (size_t i = 0; i < 16; ++i)
                t[i] = uint32_t((*nums)[i]);
        } else {
            fellBack = true;
        }
    }
    if (usedDefault)
        *usedDefault = fellBack;
    return MirrorScrambler(v, t);
}

MirrorScrambler MirrorScrambler::fromUserDefaults()
{
    auto& defaults = UserDefaults::standard();
    bool fellBack = false;
    MirrorScrambler s = fromSettings(defaults.object(kVectorKey), defaults.object(kTableKey), &fellBack);
    // The message leaves out the values because the pair is a shared key.
    if (fellBack)
        VLOG_WARN("safe-mode scramble setting invalid, using the default");
    return s;
}

bool MirrorScrambler::scramble(std::span<uint8_t> payload) const
{
    if (payload.size() < 16)
        return false;
    // The sums go into a separate array, since reordering in place would overwrite bytes still to
    // be read.
    uint8_t sums[16];
    for (size_t i = 0; i < 16; ++i)
        sums[i] = uint8_t(payload[i] + vector_[i]);
    // Output byte i takes the sum at table_[i]: if table_[0] is 7, byte 0 gets sum 7. A byte of
    // 250 plus a vector entry of 10 wraps to 4.
    for (size_t i = 0; i < 16; ++i)
        payload[i] = sums[table_[i]];
    return true;
}

bool MirrorScrambler::unscramble(std::span<uint8_t> payload) const
{
    if (payload.size() < 16)
        return false;
    uint8_t sums[16];
    // Reverses the reordering by writing through the table instead of reading through it; a
    // permutation fills all 16 places.
    for (size_t i = 0; i < 16; ++i)
        sums[table_[i]] = payload[i];
    // The cast wraps as in scramble: 4 - 10 gives 250 again.
    for (size_t i = 0; i < 16; ++i)
        payload[i] = uint8_t(sums[i] - vector_[i]);
    return true;
}
