#pragma once

#include "UpdateMain/UpdateError.h"

#include <string>

// The updater's two file operations with checked preconditions and exact error reports:
// copying a file or bundle, and removing the quarantine attribute from a tree. This manager
// never gains extra rights: whatever would need them fails with the refusal 4001.
class VXFileManager
{
public:
    static constexpr const char* kQuarantineToolPath = "/usr/bin/setfattr";

    static VXFileManager defaultManager();

    // Copies the item (a bundle whole, symlinks as symlinks) to the destination, which must not
    // exist and whose parent folder must. A partly written destination is removed again.
    bool copyItemAtURL(const std::string& source, const std::string& destination, UpdateError* error) const;
    // Removes the quarantine attribute from the root and everything below it, never following
    // symbolic links.
    bool releaseItemFromQuarantineAtRootURL(const std::string& root, UpdateError* error) const;

    // The extended attribute that marks downloaded files: user default "VorlixQuarantineAttribute",
    // by default "user.xdg.origin.url".
    static std::string quarantineAttribute();
    // A plain recursive copy that fails when the target exists; 0 or the errno of the failure.
    static int copyTree(const std::string& from, const std::string& to);

    // Where the attribute tool is looked for when a removal is refused (tests point it elsewhere).
    std::string quarantineToolPath = kQuarantineToolPath;
};
