#pragma once

#include <optional>
#include <string>

// The path under which a shared file is offered to the receiver, and the matching of the
// receiver's requests against it. Pure text functions.
namespace FileSharePath {

// The text root every request path is resolved under.
inline constexpr const char* kDocumentRoot = "/Volumes";

// Strict percent-decoding: nullopt on a broken escape or a decoded NUL.
std::optional<std::string> percentDecode(const std::string& text);
// Removes empty, "." and ".." components ("/" stays "/").
std::string standardize(const std::string& path);
// Percent-escapes a path as a file URL does (UTF-8, "/" kept).
std::string escapePath(const std::string& path);

// "/" + the escaped volume name + the escaped absolute file path, standardized.
std::string sharedPathFor(const std::string& volumeName, const std::string& absoluteFilePath);

// The request target's path resolved under the document root: decoded once (or, with
// `twice`, decoded again), standardized; nullopt when it is not a path, a decoding fails,
// holds a NUL or is not valid UTF-8, or when it leaves the root.
std::optional<std::string> resolveRequestPath(const std::string& target, bool twice);

// Whether a request target names the shared path: the request's once- or twice-decoded
// resolved path equals the shared path resolved with one decoding. Nothing shared: never.
bool requestMatchesSharedPath(const std::string& target, const std::string& sharedPath);

// The name of the root file system's volume (its label), else the host name.
std::string bootVolumeName();

} // namespace FileSharePath
