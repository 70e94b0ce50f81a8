#pragma once

#include "Platform/HttpClient.h"
#include "UpdateMain/UpdateContext.h"
#include "UpdateMain/UpdateError.h"
#include "UpdateMain/VXUnarchiverProtocol.h"

#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Carries one update from the package URL to the hand-over: wipes the cache folder, downloads
// the image into a fresh update folder, unpacks it, checks the signed manifest of every bundle
// in it, copies the relaunch tool out of the running bundle, starts it and asks the application
// to quit ("TerminateSelfForUpdate"). One update runs at a time in the process; a failed update
// ends silently with at most a log line and the application keeps running.
class VXBasicUpdateDriver : public std::enable_shared_from_this<VXBasicUpdateDriver>
{
public:
    static constexpr const char* kRelaunchToolResource = "Autoupdate.app";
    static constexpr const char* kSigningKeyResource = "update-signing.pub";

    enum class State
    {
        Idle,
        Downloading,
        Unpacking,
        Verifying,
        HandingOver,
        Done,   // the relaunch tool runs and the quit was asked for
        Failed, // ended without an update
        Ignored // another update was already running
    };

    explicit VXBasicUpdateDriver(UpdateContext context = UpdateContext::current());
    ~VXBasicUpdateDriver();

    void downloadUpdate(const QUrl& url);

    // Download callbacks.
    QString decideDestinationWithSuggestedFilename(const QString& suggestedName);
    void downloadDidFinish();
    void downloadDidFail(const QString& error);

    void extractUpdate();
    void unarchiverDidFinish();
    void unarchiverDidFailWithError(const UpdateError& error);
    void unarchiverExtractedProgress(double progress);

    void installWithToolAndRelaunch(bool relaunch);
    void installWithToolAndRelaunch(bool relaunch, bool displayingUserInterface);
    void terminateApp();
    bool preparePathForRelaunchTool(const std::string& path, UpdateError* error);
    void cleanUpDownload();

    // The package URL as given, with only what is not valid in a URL escaped.
    static QUrl packageUrl(const QString& text);
    // The update folder below the cache folder by the probing rule.
    static std::string updateFolderFor(const std::string& cacheFolder, const std::string& bundleName);
    // The image's file name in the update folder; nothing for a name that cannot be a file name.
    static std::optional<std::string> imageFileName(const QString& suggestedName,
                                                    const std::string& bundleName);
    // Whether an update is running in this process (it stays so after a hand-over, while the
    // application quits).
    static bool isUpdateRunning();
    // Tests that hand over more than once in one process clear the mark between them.
    static void clearHandedOverMarkForTesting();

    State state() const { return state_; }
    // The step an update failed in (Failed state only).
    State failedIn() const { return failedIn_; }
    const std::string& tempDir() const { return tempDir_; }
    const std::string& downloadPath() const { return downloadPath_; }
    const std::string& relaunchPath() const { return relaunchPath_; }
    const std::vector<std::string>& relaunchArguments() const { return relaunchArguments_; }
    const std::vector<double>& progressReports() const { return progress_; }
    pid_t relaunchToolPid() const { return relaunchToolPid_; }

private:
    void fail(const std::string& why);
    void finish(State state);
    bool verifyUpdate(std::string* why) const;

    UpdateContext context_;
    std::unique_ptr<HttpClient> client_;
    HttpClient::Download* download_ = nullptr;
    std::shared_ptr<VXUnarchiverProtocol> unarchiver_;
    std::shared_ptr<VXBasicUpdateDriver> keepAlive_;
    std::string tempDir_;
    std::string downloadPath_;
    std::string relaunchPath_;
    std::vector<std::string> relaunchArguments_;
    std::vector<double> progress_;
    pid_t relaunchToolPid_ = 0;
    State state_ = State::Idle;
    State failedIn_ = State::Idle;
    bool ownsRun_ = false;
};
