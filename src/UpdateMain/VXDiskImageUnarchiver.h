#pragma once

#include "UpdateMain/VXUnarchiverProtocol.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Unpacks a squashfs update image: mounts it privately with squashfuse under the runtime folder,
// copies every top-level item into the folder that holds the image, and detaches it again.
class VXDiskImageUnarchiver : public VXUnarchiverProtocol,
                              public std::enable_shared_from_this<VXDiskImageUnarchiver>
{
public:
    static constexpr const char* kMountTool = "/usr/bin/squashfuse";
    static constexpr const char* kUnmountTool = "/usr/bin/fusermount3";

    // mountRoot: where the mount points are made (the runtime folder when empty).
    VXDiskImageUnarchiver(std::string archivePath, std::optional<std::string> decryptionPassword,
                          std::string mountRoot = {});

    static bool canUnarchivePath(const std::string& path); // the extension is exactly "sqfs"
    static bool unsafeIfArchiveIsNotValidated() { return true; }

    void unarchiveWithCompletionBlock(UnarchiverNotifier::Completion completion,
                                      UnarchiverNotifier::Progress progress) override;
    std::string description() const override;

    const std::string& archivePath() const { return archivePath_; }
    // The tools, absolute paths (tests may substitute helpers).
    std::string mountTool = kMountTool;
    std::string unmountTool = kUnmountTool;
    // An image whose files add up to more than this is refused before anything is copied.
    // 0: no cap.
    int64_t maxUnpackedBytes = 0;

private:
    void extractDMGWithNotifier(const UnarchiverNotifier& notifier);
    void detach(const std::string& mountPoint);
    static int64_t unpackedSize(const std::string& folder, int64_t cap);

    std::string archivePath_;
    std::optional<std::string> decryptionPassword_;
    std::string mountRoot_;
};
