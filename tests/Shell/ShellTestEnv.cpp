// Every shell test process gets private XDG folders, so the user defaults, the log, the
// history store and the single-instance lock never touch the real ones or another test's.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace {
struct PrivateFolders
{
    PrivateFolders()
    {
        char pattern[] = "/tmp/vorlix-shell-test-XXXXXX";
        const char* root = mkdtemp(pattern);
        if (!root) {
            std::perror("mkdtemp");
            std::abort();
        }
        const std::string base = root;
        for (const char* name : {"config", "cache", "data", "runtime", "home"}) {
            const std::string path = base + "/" + name;
            mkdir(path.c_str(), 0700);
        }
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
        root_ = base;
    }
    ~PrivateFolders()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string root_;
};
const PrivateFolders g_folders;
} // namespace
