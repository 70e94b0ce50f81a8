/*
 * Converts a record between its 16 wire bytes and its fields, byte by byte, so the result does not
 * depend on the machine's byte order.
 */
#include "RemoteControl/RemoteInputEvent.h"

namespace {

uint32_t readBe32(const uint8_t* p)
{
    // Each byte is widened before shifting; a promoted int could overflow at 24 bits.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void writeBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace

RemoteInputEvent RemoteInputEvent::parse(const uint8_t* bytes)
{
    RemoteInputEvent e;
    e.type = readBe32(bytes);
    // The bits are read as signed: FF FF FF FB gives -5.
    e.value = static_cast<int32_t>(readBe32(bytes + 4));
    e.tv_sec = readBe32(bytes + 8);
    e.tv_nsec = readBe32(bytes + 12);
    return e;
}

void RemoteInputEvent::serialize(uint8_t* out) const
{
    writeBe32(out, type);
    writeBe32(out + 4, static_cast<uint32_t>(value));
    writeBe32(out + 8, tv_sec);
    writeBe32(out + 12, tv_nsec);
}
