/*
 * Saves and reloads the expected size of a download, one small property list per URL. Both
 * directions derive the path through filePathFor, so a record is found again only while the folder
 * and the exact URL text stay the same. The folder override is the only shared state, guarded by a
 * mutex; the files themselves aren't locked.
 */
#include "FileTransfer/DownloadBookkeeping.h"

#include "Platform/Log.h"
#include "Toolbox/VorlixGlobal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <mutex>
#include <plist/plist.h>

namespace DownloadBookkeeping {

namespace {

std::mutex gLock;
std::string gFolder;

} // namespace

std::string folder()
{
    {
        std::lock_guard<std::mutex> guard(gLock);
        if (!gFolder.empty())
            return gFolder;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
}

// An empty path brings the default cache folder back.
void setFolderForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> guard(gLock);
    gFolder = path;
}

std::string filePathFor(const std::string& url)
{
    return folder() + "/" + VorlixGlobal::md5String(url);
}

// A missing, unreadable or malformed record, or one without an unsigned number under this URL,
// gives nullopt, so callers treat them alike.
std::optional<uint64_t> storedTotal(const std::string& url)
{
    QFile file(QString::fromStdString(filePathFor(url)));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(1 << 20);
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    std::optional<uint64_t> total;
    if (plist_get_node_type(root) == PLIST_DICT) {
        // The node still belongs to root, so its value is copied out before root is freed.
        plist_t node = plist_dict_get_item(root, url.c_str());
        if (node && plist_get_node_type(node) == PLIST_UINT) {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            total = value;
        }
    }
    plist_free(root);
    return total;
}

bool storeTotal(const std::string& url, uint64_t total)
{
    const QString path = QString::fromStdString(filePathFor(url));
    QDir().mkpath(QFileInfo(path).absolutePath());
    plist_t root = plist_new_dict();
    // The dictionary takes over the new node; freeing root frees both.
    plist_dict_set_item(root, url.c_str(), plist_new_uint(total));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    if (!xml) {
        VLOG_ERROR("download record for {} could not be made", url);
        return false;
    }
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, which is reached after a complete write. A
    // failure before that leaves the previous record in place.
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(xml, length) == static_cast<qint64>(length) && file.commit();
    plist_to_xml_free(xml);
    if (!ok)
        VLOG_ERROR("download record {} not written: {}", path.toStdString(),
                   file.errorString().toStdString());
    return ok;
}

} // namespace DownloadBookkeeping
