#pragma once

#include <QStringList>
#include <map>
#include <string>
#include <vector>

// The file types the receivers take, and their MIME types.
class FileShareTypes
{
public:
    FileShareTypes() = delete;
    // Lower-case extensions without the dot, in table order; "m3u", "ppt", "pptx" and "mp3"
    // appear twice (114 entries).
    static std::vector<std::string> supportedExtensions();
    // ".ext" -> MIME type, plus "*/*" -> "".
    static std::map<std::string, std::string> mimeTypes();
    // By the part of the name from the last "." on, case as given; "*/*" when it is no key.
    static std::string mimeTypeForFileName(const std::string& fileName);
    // The chooser's rule: the extension after the last "." compared ignoring case.
    static bool isSupportedFileName(const std::string& fileName);
    // QFileDialog name filters ("*.[pP][dD][fF]" ...), since its matching is case-sensitive here.
    static QStringList nameFilters();
};
