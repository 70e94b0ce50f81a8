#pragma once

#include <optional>
#include <string>

// An application bundle: a folder "<Name>.app/" holding the executable, its resources and
// the info file "Info.json" (identifier, name, version, short version, executable name).
// An installation outside such a folder (a distribution package under /usr) has no bundle path.
struct BundleInfo
{
    std::string path; // the bundle folder; empty when the program does not run from a bundle
    std::string identifier;
    std::string name;
    std::string version;
    std::string shortVersion;
    std::string executable;

    bool isBundle() const { return !path.empty(); }
    // "<path>/<executable>"; empty without a bundle.
    std::string executablePath() const;
    // "<path>/Resources/<name>"; empty without a bundle.
    std::string resourcePath(const std::string& resourceName) const;
    // The bundle folder's file name without its ".app" extension; empty without a bundle.
    std::string fileNameWithoutExtension() const;

    // Whether the version text is newer than the other: dot-separated decimal numbers compared
    // one by one, a missing one counting as 0 ("101" > "100", "1.10" > "1.9"). A text that is not
    // such a version is never newer, and nothing is newer than such a text.
    static bool isNewerVersion(const std::string& candidate, const std::string& current);

    // Reads the bundle at the path; nothing when the folder is not a bundle (no ".app"
    // extension, no readable info file, or the info file lacks the executable name).
    static std::optional<BundleInfo> load(const std::string& bundlePath);
    // The running program's bundle, found from /proc/self/exe; without one, the built-in
    // identity with an empty path.
    static BundleInfo main();
    // The built-in identity of this build (no path).
    static BundleInfo builtIn();
};
