#pragma once

#include <QVariant>
#include <array>
#include <cstdint>
#include <span>

// The safe-mode step on the first 16 bytes of a frame payload: add a 16-byte vector
// (mod 256), then reorder by a 16-entry index table. Receivers hold the same pair, so the
// pair is a shared key: it lives in the user defaults (defaults below) and is never logged.
class MirrorScrambler
{
public:
    static constexpr const char* kVectorKey = "MirrorScrambleVector";
    static constexpr const char* kTableKey = "MirrorScrambleTable";

    using Vector = std::array<uint8_t, 16>;
    using Table = std::array<uint32_t, 16>;

    MirrorScrambler(); // the default pair
    MirrorScrambler(const Vector& vector, const Table& table);

    static const Vector& defaultVector();
    static const Table& defaultTable();

    // Values as stored in the user defaults: a list of 16 integers or a text of 16 numbers
    // separated by commas or blanks. Each invalid value falls back to its default
    // (vector entries 0..255; the table a permutation of 0..15). usedDefault tells whether it did.
    static MirrorScrambler fromSettings(const QVariant& vector, const QVariant& table,
                                        bool* usedDefault = nullptr);
    // Reads the two user defaults.
    static MirrorScrambler fromUserDefaults();

    // In place; payloads shorter than 16 bytes stay unchanged. Returns whether it scrambled.
    bool scramble(std::span<uint8_t> payload) const;
    // The receiver's side of the same step.
    bool unscramble(std::span<uint8_t> payload) const;

private:
    Vector vector_;
    Table table_;
};
