/*
 * Turns errno values into a small set of error kinds and gives each kind a fixed English name.
 * socketErrorFromSystem() keeps the original number and a message beside the kind, so detail
 * survives even where several numbers share a kind. socketErrorKindName() is independent of it and
 * also names kinds that no errno leads to here, such as the time-outs.
 */
#include "Platform/SocketError.h"

#include <cerrno>
#include <cstring>

const char* socketErrorKindName(SocketErrorKind kind)
{
    switch (kind) {
    case SocketErrorKind::None:
        return "none";
    case SocketErrorKind::ConnectTimeout:
        return "connect time-out";
    case SocketErrorKind::ReadTimeout:
        return "read time-out";
    case SocketErrorKind::WriteTimeout:
        return "write time-out";
    case SocketErrorKind::ClosedByPeer:
        return "closed by peer";
    case SocketErrorKind::ConnectionRefused:
        return "connection refused";
    case SocketErrorKind::ConnectionReset:
        return "connection reset";
    case SocketErrorKind::ConnectionAborted:
        return "connection aborted";
    case SocketErrorKind::HostUnreachable:
        return "host unreachable";
    case SocketErrorKind::NetworkUnreachable:
        return "network unreachable";
    case SocketErrorKind::NotConnected:
        return "not connected";
    case SocketErrorKind::BrokenPipe:
        return "broken pipe";
    case SocketErrorKind::AddressInUse:
        return "address in use";
    case SocketErrorKind::InvalidAddress:
        return "invalid address";
    case SocketErrorKind::Other:
        return "other";
    }
    // Reached only by a value outside the kinds above, such as one made by a cast. With no default
    // case, compilers can warn when a new kind has no name.
    return "other";
}

SocketError socketErrorFromSystem(int errnoValue, std::string message)
{
    SocketError error;
    error.systemError = errnoValue;
    // The caller's message wins; otherwise the strerror() text is copied at once, since its buffer
    // may be reused by a later call.
    error.message = message.empty() ? std::string(std::strerror(errnoValue)) : std::move(message);
    switch (errnoValue) {
    case 0:
        error.kind = SocketErrorKind::None;
        break;
    case ECONNREFUSED:
        error.kind = SocketErrorKind::ConnectionRefused;
        break;
    case ECONNRESET:
        error.kind = SocketErrorKind::ConnectionReset;
        break;
    case ECONNABORTED:
        error.kind = SocketErrorKind::ConnectionAborted;
        break;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        error.kind = SocketErrorKind::HostUnreachable;
        break;
    case ENETUNREACH:
    case ENETDOWN:
        error.kind = SocketErrorKind::NetworkUnreachable;
        break;
    case ENOTCONN:
        error.kind = SocketErrorKind::NotConnected;
        break;
    case EPIPE:
        error.kind = SocketErrorKind::BrokenPipe;
        break;
    case EADDRINUSE:
        error.kind = SocketErrorKind::AddressInUse;
        break;
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
        error.kind = SocketErrorKind::InvalidAddress;
        break;
    default:
        // Unlisted numbers, ETIMEDOUT among them, become Other; systemError still tells them
        // apart.
        error.kind = SocketErrorKind::Other;
        break;
    }
    return error;
}
