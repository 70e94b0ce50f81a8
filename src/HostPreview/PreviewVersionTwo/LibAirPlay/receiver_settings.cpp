/*
 * Supplies the receiver's RSA key and hardware address from two small files, and creates each one
 * when it is first asked for. Both loaders work alike: build the path, take the file lock, read,
 * and if there is no file, generate a value and write it. Reading tells an absent file from one
 * that cannot be used, so a key file that is refused is not overwritten. Writing goes through a
 * temporary name, so a reader finds a complete file or none.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/receiver_settings.h"

#include "Platform/Log.h"
#include "Platform/SystemInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_mutex;
// Held over the whole read-or-create step, so two threads cannot each make a different key. It is
// separate from g_mutex, which guards only g_folder.
std::mutex g_file_mutex;
std::string g_folder;

const char* kKeyFile = "receiver_key.pem";
const char* kHwaddrFile = "receiver_hwaddr";

// Empty when no folder is known, which callers must check; otherwise the file would land in the
// root folder.
std::string path_of(const char* name)
{
    std::string folder = receiver_settings_folder();
    if (folder.empty()) {
        return {};
    }
    return folder + "/" + name;
}

// Reads a regular file of ours; refuses links and files others may read.
bool read_private_file(const std::string& path, std::string& out, bool& exists)
{
    exists = false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            // Absence counts as success with exists false, and that is the caller's cue to create
            // the file.
            return true;
        }
        VLOG_ERROR("receiver settings: cannot open {}: {}", path, strerror(errno));
        return false;
    }
    exists = true;
    struct stat st;
    // Checked on the open descriptor rather than the path, so the answer holds for the very file
    // that is read. Mode 0600 passes; 0640 leaves 040 under the mask and is refused.
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0 ||
        st.st_size > 64 * 1024) {
        VLOG_ERROR("receiver settings: {} is not a private file of ours", path);
        close(fd);
        return false;
    }
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // read gives 0 at the end of the file and -1 on an error, so a partly read file counts as a
    // failure.
    return n == 0;
}

bool write_private_file(const std::string& path, const std::string& data)
{
    const std::string tmp = path + ".new";
    // A leftover from an interrupted write would make the O_EXCL below fail.
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        VLOG_ERROR("receiver settings: cannot create {}: {}", tmp, strerror(errno));
        return false;
    }
    // A short write counts as a failure, and the data is synced to disk before the rename makes it
    // visible.
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
    // close stands first so that it runs even when the write has failed.
    ok = close(fd) == 0 && ok;
    // Only a complete file takes the place of the final name.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        VLOG_ERROR("receiver settings: cannot write {}", path);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// A folder that already exists is no error. A failure is only logged here; the write that follows
// then fails and reports it to the caller.
void make_folder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        VLOG_ERROR("receiver settings: cannot make {}: {}", folder, ec.message());
    }
}

// Gives an empty string on failure.
std::string generate_key_pem()
{
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    if (!pkey) {
        return {};
    }
    std::string pem;
    OSSL_ENCODER_CTX* ectx =
        OSSL_ENCODER_CTX_new_for_pkey(pkey, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", nullptr);
    unsigned char* data = nullptr;
    size_t len = 0;
    if (ectx && OSSL_ENCODER_to_data(ectx, &data, &len) == 1 && data) {
        pem.assign(reinterpret_cast<char*>(data), len);
        // The encoder's buffer holds the private key, so it is wiped before it is freed.
        OPENSSL_clear_free(data, len);
    }
    OSSL_ENCODER_CTX_free(ectx);
    EVP_PKEY_free(pkey);
    return pem;
}

} // namespace

void receiver_settings_set_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = folder;
}

std::string receiver_settings_folder()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_folder.empty()) {
            return g_folder;
        }
    }
    return SystemInfo::configFolder();
}

bool receiver_settings_load_key(std::string& pem)
{
    const std::string path = path_of(kKeyFile);
    if (path.empty()) {
        VLOG_ERROR("receiver settings: no config folder");
        return false;
    }
    const std::string folder = receiver_settings_folder();
    std::lock_guard<std::mutex> lock(g_file_mutex);
    bool exists = false;
    if (!read_private_file(path, pem, exists)) {
        return false;
    }
    if (exists) {
        // An empty key file is a failure and is not replaced, unlike an unreadable hardware
        // address.
        return !pem.empty();
    }
    make_folder(folder);
    pem = generate_key_pem();
    if (pem.empty()) {
        VLOG_ERROR("receiver settings: key generation failed");
        return false;
    }
    if (!write_private_file(path, pem)) {
        return false;
    }
    VLOG_INFO("receiver settings: made a new receiver key");
    return true;
}

bool receiver_settings_load_hwaddr(unsigned char hwaddr[6])
{
    const std::string path = path_of(kHwaddrFile);
    if (path.empty()) {
        return false;
    }
    const std::string folder = receiver_settings_folder();
    std::lock_guard<std::mutex> lock(g_file_mutex);
    std::string text;
    bool exists = false;
    if (!read_private_file(path, text, exists)) {
        return false;
    }
    if (exists) {
        unsigned v[6];
        // All six parts must parse. If not, the code goes on to make a new address and overwrite
        // the file.
        if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
            for (int i = 0; i < 6; i++) {
                hwaddr[i] = static_cast<unsigned char>(v[i]);
            }
            return true;
        }
        VLOG_WARN("receiver settings: unreadable hardware address, making a new one");
    }
    // From here on hwaddr is written to even if saving fails, so the caller must go by the return
    // value.
    if (RAND_bytes(hwaddr, 6) != 1) {
        return false;
    }
    // A locally administered unicast address.
    hwaddr[0] = static_cast<unsigned char>((hwaddr[0] & 0xfe) | 0x02);
    char buf[32];
    snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x\n", hwaddr[0], hwaddr[1], hwaddr[2], hwaddr[3],
             hwaddr[4], hwaddr[5]);
    make_folder(folder);
    return write_private_file(path, buf);
}
