#pragma once

#include <string>

// Why a socket closed or an operation failed. System errors are mapped to kinds;
// callers compare kinds, never raw errno values.
enum class SocketErrorKind
{
    None, // closed by our own disconnect
    ConnectTimeout,
    ReadTimeout,
    WriteTimeout,
    ClosedByPeer, // orderly close (EOF) from the other side
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    HostUnreachable,
    NetworkUnreachable,
    NotConnected,
    BrokenPipe,
    AddressInUse,
    InvalidAddress, // not a dotted IPv4 address
    Other
};

struct SocketError
{
    SocketErrorKind kind = SocketErrorKind::None;
    int systemError = 0; // the errno behind it, for logging only
    std::string message;

    bool isError() const { return kind != SocketErrorKind::None; }
};

const char* socketErrorKindName(SocketErrorKind kind);
// Maps a system error number to its kind (keeps the number for logging).
SocketError socketErrorFromSystem(int errnoValue, std::string message = {});
