// Every test process keeps its settings, data and cache in a fresh private folder, so the
// user's own files and other tests running at the same time are never touched.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {
struct PrivateFolders
{
    PrivateFolders()
    {
        char pattern[] = "/tmp/vorlix-toolbox-test-XXXXXX";
        if (const char* base = mkdtemp(pattern)) {
            root = base;
            setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
            setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
            if (!getenv("XDG_RUNTIME_DIR"))
                setenv("XDG_RUNTIME_DIR", root.c_str(), 1); // mkdtemp made it 0700
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    ~PrivateFolders()
    {
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }
    std::string root;
} privateFolders;
} // namespace
