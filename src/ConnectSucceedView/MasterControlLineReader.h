#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Cuts the master-control byte stream into messages: one JSON object per line.
// A line cut across two reads is kept and completed by the next read. A trailing piece
// without its line feed is handed out at once only when it is already a whole JSON object
// (a receiver that leaves the line feed off is still heard); anything else waits for the rest.
// A piece that grows past kMaxPending bytes is dropped together with the rest of its line.
// Pure: no I/O, no logging; one reader per connection, used from one thread.
class MasterControlLineReader
{
public:
    static constexpr size_t kMaxPending = 64 * 1024;

    struct Result
    {
        std::vector<std::string> pieces; // non-empty, in stream order
        bool droppedOverlong = false;    // an over-long piece was thrown away during this read
    };

    Result feed(const uint8_t* data, size_t size);
    Result feed(const std::vector<uint8_t>& data) { return feed(data.data(), data.size()); }

    size_t pendingSize() const { return pending_.size(); }

private:
    std::string pending_;
    // Inside an over-long line: everything up to its line feed is dropped.
    bool skippingLine_ = false;
};
