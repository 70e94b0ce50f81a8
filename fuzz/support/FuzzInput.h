#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Reads every byte, so the sanitizers see a read past what was handed out.
inline void touchBytes(const void* data, size_t length)
{
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += static_cast<const uint8_t*>(data)[i];
    // Keeps the loop: the sum counts as used.
    asm volatile("" : : "r"(sum));
}

inline void touchText(const char* text)
{
    if (text)
        touchBytes(text, std::strlen(text));
}

// Stream targets: the first byte of an input chooses how the rest is cut into reads, so the
// fuzzer also finds faults that need a message split across reads. 0 gives the whole rest in
// one read; n gives reads of n, 2n, 3n, 4n bytes, over and over.
class ReadCutter
{
public:
    ReadCutter(const uint8_t* data, size_t size)
        : step_(size > 0 ? data[0] : 0), rest_(size > 0 ? data + 1 : data), left_(size > 0 ? size - 1 : 0)
    {}

    // The next read; empty at the end.
    std::span<const uint8_t> next()
    {
        size_t n = step_ == 0 ? left_ : size_t(step_) * (1 + (count_++ % 4));
        if (n > left_)
            n = left_;
        std::span<const uint8_t> piece(rest_, n);
        rest_ += n;
        left_ -= n;
        return piece;
    }

    size_t left() const { return left_; }

private:
    uint8_t step_;
    const uint8_t* rest_;
    size_t left_;
    size_t count_ = 0;
};

// Packet targets: an input is a run of records, each a kind byte, a 2-byte big-endian length and
// that many bytes (the last one cut short by the end of the input).
class Records
{
public:
    struct Record
    {
        uint8_t kind = 0;
        std::span<const uint8_t> bytes;
    };

    Records(const uint8_t* data, size_t size) : data_(data), left_(size) {}

    bool next(Record& out)
    {
        if (left_ < 3)
            return false;
        out.kind = data_[0];
        size_t n = (size_t(data_[1]) << 8) | data_[2];
        data_ += 3;
        left_ -= 3;
        if (n > left_)
            n = left_;
        out.bytes = std::span<const uint8_t>(data_, n);
        data_ += n;
        left_ -= n;
        return true;
    }

private:
    const uint8_t* data_;
    size_t left_;
};
