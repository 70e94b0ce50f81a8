/*
 * Answers three questions about file types from one static table: whether a file name is
 * supported, which MIME type it has, and which patterns a file dialog should use.
 * supportedExtensions() and mimeTypes() rebuild a flat list and a map from the table on each call,
 * and the other functions search or convert those. A new extension therefore needs only a table
 * entry. The support check ignores case while the MIME lookup does not, so the two can differ for
 * one name.
 */
#include "Toolbox/FileShareTypes.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <set>

namespace {

struct Row
{
    const char* mime;
    std::vector<const char*> extensions;
};

// Extensions are written in lower case with their leading dot, and both readers below depend on
// that: one strips the first character, the other takes the whole text as the map key. The rows
// are built on the first call and then shared by reference.
const std::vector<Row>& table()
{
    static const std::vector<Row> rows = {
        {"audio/cedara", {".mp1", ".ra", ".m4r", ".omg", ".dts", ".ac3", ".flac", ".ape"}},
        {"audio/x-mpeg", {".mp2", ".mp3", ".ogg", ".oga"}},
        {"application/x-android-drm-fl", {".fl"}},
        {"video/cedarx", {".flv", ".f4v", ".vob", ".pmp", ".3dm", ".3dv"}},
        {"video/3gpp", {".3gp", ".3gpp"}},
        {"video/3gpp2", {".3g2", ".3gpp2"}},
        {"application/vnd.android.package-archive", {".apk"}},
        {"video/x-ms-asf", {".asf"}},
        {"audio/aac-adts", {".aac"}},
        {"audio/amr", {".amr"}},
        {"audio/amr-wb", {".awb"}},
        {"video/x-msvideo", {".avi"}},
        {"image/bmp", {".bmp"}},
        {"text/plain", {".c", ".conf", ".cpp", ".h", ".java", ".log", ".prop", ".rc", ".sh", ".txt", ".xml"}},
        {"text/csv", {".csv"}},
        {"application/msword", {".doc", ".docx"}},
        {"application/msexcel", {".xls", ".xlsx"}},
        {"application/epub", {".epub"}},
        {"application/fb2", {".fb2"}},
        {"image/gif", {".gif"}},
        {"application/x-gtar", {".gtar"}},
        {"application/x-gzip", {".gz"}},
        {"text/html", {".htm", ".html"}},
        {"image/jpeg", {".jpeg", ".jpg"}},
        {"image/png", {".png"}},
        {"application/x-javascript", {".js"}},
        {"application/x-mpegurl", {".m3u"}},
        {"audio/mp4a-latm", {".m4a", ".m4b", ".m4p"}},
        {"video/vnd.mpegurl", {".m4u"}},
        {"video/x-m4v", {".m4v"}},
        {"video/quicktime", {".mov"}},
        {"video/mp4", {".mp4", ".mpg4"}},
        {"application/vnd.mpohun.certificate", {".mpc"}},
        {"video/mpeg", {".mpe", ".mpeg", ".mpg"}},
        {"audio/mpeg", {".mpga"}},
        {"application/vnd.ms-outlook", {".msg"}},
        {"audio/x-matroska", {".mka"}},
        {"audio/midi", {".mid", ".midi", ".xmf", ".rtttl", ".rtx", ".ota", ".mxmf"}},
        {"audio/x-scpls", {".pls"}},
        {"audio/x-mpegurl", {".m3u8"}},
        {"audio/sp-midi", {".smf"}},
        {"audio/imelody", {".imy"}},
        {"video/ogg", {".ogv"}},
        {"application/pdf", {".pdf"}},
        {"application/vnd.ms-powerpoint", {".pps", ".ppt", ".pptx"}},
        {"audio/x-pn-realaudio", {".ram", ".rm"}},
        {"application/x-rar-compressed", {".rar"}},
        {"video/vnd.rn-realvideo", {".rmvb"}},
        {"application/rtf", {".rtf"}},
        {"application/x-tar", {".tar"}},
        {"application/x-compressed", {".tgz"}},
        {"video/mp2ts", {".ts", ".tp", ".m2ts"}},
        {"audio/x-wav", {".wav"}},
        {"audio/x-ms-wma", {".wma"}},
        {"video/webm", {".webm"}},
        {"video/x-ms-wmv", {".wmv"}},
        {"image/vnd.wap.wbmp", {".wbmp"}},
        {"image/webp", {".webp"}},
        {"application/vnd.ms-works", {".wps"}},
        {"application/vnd.ms-wpl", {".wpl"}},
        {"application/x-compress", {".z"}},
        {"application/zip", {".zip"}},
        {"video/*", {".mkv"}},
    };
    return rows;
}

std::string lower(std::string s)
{
    // std::tolower is undefined for negative values other than EOF, so the parameter is unsigned
    // char; bytes above 127 in a UTF-8 name would be negative where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::vector<std::string> FileShareTypes::supportedExtensions()
{
    std::vector<std::string> out;
    // ext + 1 skips the dot, so ".pdf" becomes "pdf".
    for (const auto& row : table())
        for (const char* ext : row.extensions)
            out.emplace_back(ext + 1);
    for (const char* again : {"m3u", "ppt", "pptx", "mp3"})
        out.emplace_back(again);
    return out;
}

std::map<std::string, std::string> FileShareTypes::mimeTypes()
{
    std::map<std::string, std::string> out;
    // emplace keeps an existing key, so if an extension stood in two rows the earlier row would
    // decide its type.
    for (const auto& row : table())
        for (const char* ext : row.extensions)
            out.emplace(ext, row.mime);
    out.emplace("*/*", "");
    return out;
}

std::string FileShareTypes::mimeTypeForFileName(const std::string& fileName)
{
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return "*/*";
    const auto types = mimeTypes();
    const auto it = types.find(fileName.substr(dot));
    if (it == types.end() || it->first == "*/*")
        return "*/*";
    return it->second;
}

bool FileShareTypes::isSupportedFileName(const std::string& fileName)
{
    // "notes" has no dot and "notes." has nothing after it, so both are refused; "Movie.MP4" goes
    // on as "mp4" and is found.
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos || dot + 1 == fileName.size())
        return false;
    const std::string ext = lower(fileName.substr(dot + 1));
    const auto all = supportedExtensions();
    return std::find(all.begin(), all.end(), ext) != all.end();
}

QStringList FileShareTypes::nameFilters()
{
    QStringList out;
    // The list repeats four extensions; the set lets each through once, at its first place.
    std::set<std::string> seen;
    for (const auto& ext : supportedExtensions()) {
        if (!seen.insert(ext).second)
            continue;
        QString pattern = QStringLiteral("*.");
        // A letter becomes a bracket with both cases and other characters stay as they are, so
        // "mp3" turns into "*.[mM][pP]3".
        for (const char c : ext) {
            const QChar ch = QChar::fromLatin1(c);
            if (ch.isLetter())
                pattern += QStringLiteral("[%1%2]").arg(QString(ch.toLower()), QString(ch.toUpper()));
            else
                pattern += ch;
        }
        out << pattern;
    }
    return out;
}
