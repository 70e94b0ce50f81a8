#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The record of a download's total length, kept across runs so that a partial file can be
// continued: one property list per URL in the user's cache folder, named by the lower-case hex
// MD5 of the URL text, holding { URL text: total length }.
namespace DownloadBookkeeping {

// The folder (the user's cache folder itself, not the application's); tests may replace it.
std::string folder();
void setFolderForTesting(const std::string& folder);
std::string filePathFor(const std::string& url);

std::optional<uint64_t> storedTotal(const std::string& url);
// Written atomically; false (logged) when it cannot be written.
bool storeTotal(const std::string& url, uint64_t total);

} // namespace DownloadBookkeeping
