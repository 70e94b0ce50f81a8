/*
 * Downloads an update package, unpacks it, checks its signature and hands it to a separate
 * relaunch tool. downloadUpdate starts a chain of callbacks: the destination is chosen, then
 * extractUpdate, unarchiverDidFinish, verifyUpdate and installWithToolAndRelaunch follow, with
 * state_ naming the current stage. A process-wide mark admits one run at a time, and finish ends
 * the run that holds it. Verification must stay ahead of the install, since the install step does
 * not look at signatures itself.
 */
#include "UpdateMain/VXBasicUpdateDriver.h"

#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Shell.h"
#include "Platform/SignedManifest.h"
#include "UpdateMain/VXFileManager.h"
#include "UpdateMain/VXUnarchiver.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Main thread only.
bool s_updateRunning = false;

bool pathExists(const std::string& path)
{
    struct stat st
    {
    };
    // lstat also finds a dangling symlink, which stat would report as missing, so such a name is
    // not taken for free.
    return ::lstat(path.c_str(), &st) == 0;
}

// Creates the folder 0700 when missing; refuses a symlink or a folder of another user.
bool ensurePrivateFolder(const std::string& path)
{
    // An existing entry is no error yet; the test below decides whether it can be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Queues the call for the application's event loop, so it runs after the present call stack has
// unwound.
template <typename F> void later(F&& f)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f), Qt::QueuedConnection);
}

} // namespace

VXBasicUpdateDriver::VXBasicUpdateDriver(UpdateContext context) : context_(std::move(context)) {}

VXBasicUpdateDriver::~VXBasicUpdateDriver()
{
    // The destructor's body runs before the members are destroyed, so the download goes while
    // client_ still exists.
    delete download_;
}

// Stays true after a successful hand-over, when the application is expected to quit.
bool VXBasicUpdateDriver::isUpdateRunning()
{
    return s_updateRunning;
}

void VXBasicUpdateDriver::clearHandedOverMarkForTesting()
{
    s_updateRunning = false;
}

QUrl VXBasicUpdateDriver::packageUrl(const QString& text)
{
    // Tolerant parsing keeps valid escapes as they are and escapes only what is not valid.
    return QUrl(text.trimmed(), QUrl::TolerantMode);
}

// Returns the first free name. For the bundle "Vorlix" it tries "Vorlix 1", then "Vorlix 1 1" up
// to "Vorlix 1 999". If all are taken it returns the last one, although it exists.
std::string VXBasicUpdateDriver::updateFolderFor(const std::string& cacheFolder,
                                                 const std::string& bundleName)
{
    const std::string base = bundleName + " 1";
    std::string candidate = cacheFolder + "/" + base;
    if (!pathExists(candidate))
        return candidate;
    for (int counter = 1; counter <= 999; ++counter) {
        candidate = cacheFolder + "/" + base + " " + std::to_string(counter);
        if (!pathExists(candidate))
            return candidate;
    }
    return candidate;
}

// Keeps the last path part when it contains the bundle name, otherwise keeps only its extension.
// For "Vorlix", "a/Vorlix-2.dmg" gives "Vorlix-2.dmg", "pkg.tar.gz" gives "Vorlix.gz", and "pkg"
// gives "Vorlix." with nothing after the dot.
std::optional<std::string> VXBasicUpdateDriver::imageFileName(const QString& suggestedName,
                                                              const std::string& bundleName)
{
    // A null character would end the path early in the C calls that receive it.
    if (suggestedName.contains(QChar(0)))
        return std::nullopt;
    const QString last = suggestedName.section('/', -1);
    if (last.isEmpty() || last == "." || last == "..")
        return std::nullopt;
    if (last.contains(QString::fromStdString(bundleName)))
        return last.toStdString();
    const int dot = last.lastIndexOf('.');
    const QString ext = dot >= 0 ? last.mid(dot + 1) : QString();
    return bundleName + "." + ext.toStdString();
}

void VXBasicUpdateDriver::downloadUpdate(const QUrl& url)
{
    // An ignored driver returns without finish and without ownsRun_, so it cannot clear the mark
    // of the run in progress.
    if (s_updateRunning) {
        VLOG_WARN("an update is already running; this one is ignored");
        state_ = State::Ignored;
        return;
    }
    s_updateRunning = true;
    ownsRun_ = true;
    // The driver holds itself until finish, because its caller may drop it during the run. For a
    // driver that no shared_ptr owns this stays null.
    keepAlive_ = weak_from_this().lock();
    state_ = State::Downloading;

    const BundleInfo& bundle = context_.runningBundle;
    if (!bundle.isBundle()) {
        fail("not running from an application bundle; this installation does not update itself");
        return;
    }
    // Checked before the download, since verifyUpdate could not accept any package without the
    // key.
    if (!pathExists(bundle.resourcePath(kSigningKeyResource))) {
        fail("this build carries no update signing key; updates are never installed");
        return;
    }
    // Only https: whoever picks the bytes picks what the image mounter parses before the
    // signature is checked. The URL itself stays out of the log.
    if (!url.isValid() || url.scheme().toLower() != "https" || url.host().isEmpty()) {
        fail("the package URL is not an https URL");
        return;
    }
    std::string why;
    // Must come before remove_all, which deletes recursively whatever the path names.
    if (!context_.cacheFolderIsWipeable(&why)) {
        fail("cannot clear the cache folder " + context_.cacheFolder + ": " + why);
        return;
    }
    Log::flush();
    std::error_code ec;
    fs::remove_all(context_.cacheFolder, ec);
    // The result of the wipe is not looked at; what counts is that a real folder of this user
    // stands there afterwards.
    if (!ensurePrivateFolder(context_.cacheFolder)) {
        fail("cannot make the cache folder " + context_.cacheFolder);
        return;
    }

    client_ = std::make_unique<HttpClient>();
    download_ = client_->download(url);
    download_->maxBytes = context_.maxPackageBytes;
    // The callbacks hold weak references: the driver owns the download, so strong ones would form
    // a cycle that keeps both alive.
    std::weak_ptr<VXBasicUpdateDriver> weak = weak_from_this();
    VXBasicUpdateDriver* raw = this;
    // Without a shared owner (a driver on the stack in a test) the raw pointer serves.
    auto self = [weak, raw, shared = !weak.expired()]() -> VXBasicUpdateDriver* {
        // Recorded when the lambda is made, to tell a driver that never had a shared owner from
        // one that is already gone.
        if (!shared)
            return raw;
        auto s = weak.lock();
        return s ? s.get() : nullptr;
    };
    download_->decideDestination = [self](const QString& name, const QByteArray&) {
        auto* d = self();
        return d ? d->decideDestinationWithSuggestedFilename(name) : QString();
    };
    download_->finished = [self] {
        if (auto* d = self())
            d->downloadDidFinish();
    };
    download_->failed = [self](const QString& error) {
        if (auto* d = self())
            d->downloadDidFail(error);
    };
}

// Picks a fresh folder and a file name for the package. On refusal it cancels the download,
// removes the folder and returns an empty name. It does not call finish; the end of the run is
// left to the download's failed callback.
QString VXBasicUpdateDriver::decideDestinationWithSuggestedFilename(const QString& suggestedName)
{
    tempDir_ = updateFolderFor(context_.cacheFolder, context_.runningBundle.name);
    if (!ensurePrivateFolder(tempDir_)) {
        VLOG_ERROR("cannot make the update folder {}: {}", tempDir_, strerror(errno));
        download_->cancel();
        cleanUpDownload();
        return {};
    }
    const auto name = imageFileName(suggestedName, context_.runningBundle.name);
    if (!name) {
        VLOG_ERROR("the package's file name cannot be used: \"{}\"", suggestedName.toStdString());
        download_->cancel();
        cleanUpDownload();
        return {};
    }
    downloadPath_ = tempDir_ + "/" + *name;
    // Last guard on the path: the file must sit directly in the update folder, whatever
    // imageFileName let through.
    if (fs::path(downloadPath_).parent_path() != fs::path(tempDir_)) {
        VLOG_ERROR("the package's file name leaves the update folder: \"{}\"", suggestedName.toStdString());
        download_->cancel();
        cleanUpDownload();
        return {};
    }
    return QString::fromStdString(downloadPath_);
}

void VXBasicUpdateDriver::downloadDidFinish()
{
    extractUpdate();
}

// The cap is recognised by the opening words of the error text, so the test must follow any change
// to that wording.
void VXBasicUpdateDriver::downloadDidFail(const QString& error)
{
    // A failed or cancelled download ends the update without a word; a package over the cap
    // is worth a line.
    if (download_ && download_->maxBytes > 0 && error.startsWith("larger than"))
        VLOG_ERROR("update not installed: the package is {}", error.toStdString());
    finish(State::Failed);
}

void VXBasicUpdateDriver::extractUpdate()
{
    state_ = State::Unpacking;
    unarchiver_ = VXUnarchiver::unarchiverForPath(downloadPath_, context_.runningBundle.path, std::nullopt,
                                                  context_.mountRoot, context_.maxUnpackedBytes);
    // A package no unarchiver accepts takes the same way out as a failed unpacking.
    if (!unarchiver_) {
        VLOG_CONSOLE("quen,Error: No valid unarchiver for {}!", downloadPath_);
        unarchiverDidFailWithError({UpdateError::kVorlixDomain, 3000, "Failed to extract update.", nullptr});
        return;
    }
    std::weak_ptr<VXBasicUpdateDriver> weak = weak_from_this();
    // Set only when there is no shared owner; otherwise a null pointer here tells the callbacks
    // that the driver is gone.
    VXBasicUpdateDriver* raw = weak.expired() ? this : nullptr;
    unarchiver_->unarchiveWithCompletionBlock(
        [weak, raw](const std::optional<UpdateError>& error) {
            // Holds the driver for the whole callback, which may run on through verification and
            // install to finish.
            auto keep = weak.lock();
            VXBasicUpdateDriver* d = keep ? keep.get() : raw;
            if (!d)
                return;
            if (error)
                d->unarchiverDidFailWithError(*error);
            else
                d->unarchiverDidFinish();
        },
        [weak, raw](double p) {
            auto keep = weak.lock();
            if (VXBasicUpdateDriver* d = keep ? keep.get() : raw)
                d->unarchiverExtractedProgress(p);
        });
}

void VXBasicUpdateDriver::unarchiverExtractedProgress(double progress)
{
    progress_.push_back(progress);
}

void VXBasicUpdateDriver::unarchiverDidFailWithError(const UpdateError& error)
{
    VLOG_DEBUG("unpacking the update failed: {}", error.text());
    finish(State::Failed);
}

// Accepts the update only if each ".app" entry directly in the update folder is a real folder, is
// signed with the running bundle's key, carries its identifier and has a newer version. One bad
// bundle refuses them all. why must not be null, as it is written without a test.
bool VXBasicUpdateDriver::verifyUpdate(std::string* why) const
{
    std::ifstream keyFile(context_.runningBundle.resourcePath(kSigningKeyResource));
    std::stringstream keyText;
    keyText << keyFile.rdbuf();
    // The key comes from the application that is running, never from the package it is meant to
    // judge.
    const auto key = SignedManifest::parsePublicKey(keyText.str(), why);
    if (!key) {
        *why = "the running bundle's signing key cannot be read: " + *why;
        return false;
    }
    int bundles = 0;
    std::error_code ec;
    for (fs::directory_iterator it(tempDir_, ec), end; !ec && it != end; it.increment(ec)) {
        // Other entries, such as the downloaded package itself, are passed over.
        if (it->path().extension() != ".app")
            continue;
        ++bundles;
        // is_directory follows symlinks, so a link to a folder needs the second test to be
        // refused.
        if (!it->is_directory(ec) || it->is_symlink(ec)) {
            *why = it->path().string() + " is not a bundle folder";
            return false;
        }
        SignedManifest::Identity signedAs;
        const auto r = SignedManifest::verifyBundle(it->path().string(), *key, &signedAs);
        if (!r.ok) {
            *why = it->path().filename().string() + ": " + r.error;
            return false;
        }
        // A good signature is not enough: an older release or another application signed with
        // the same key would install as well.
        const BundleInfo& running = context_.runningBundle;
        // Two empty identifiers would compare equal, hence the separate test for an empty one.
        if (signedAs.identifier.empty() || signedAs.identifier != running.identifier) {
            *why = it->path().filename().string() + ": signed for \"" + signedAs.identifier +
                   "\", not for \"" + running.identifier + "\"";
            return false;
        }
        if (!BundleInfo::isNewerVersion(signedAs.version, running.version)) {
            *why = it->path().filename().string() + ": signed version \"" + signedAs.version +
                   "\" is not newer than the running \"" + running.version + "\"";
            return false;
        }
    }
    // An error also ends the loop; without this test a partly read folder would pass for a fully
    // checked one.
    if (ec) {
        *why = "cannot list the update folder: " + ec.message();
        return false;
    }
    // With nothing to check the loop finds no fault, so an empty update has to be refused here.
    if (bundles == 0) {
        *why = "the update holds no application bundle";
        return false;
    }
    return true;
}

void VXBasicUpdateDriver::unarchiverDidFinish()
{
    std::error_code ec;
    fs::remove(context_.cacheFolder + "/vxConfig.plist", ec);
    VLOG_CONSOLE("quen,prepare to install with tool and relaunch....");
    // Set before the check, so that a refusal is recorded in failedIn_ as Verifying.
    state_ = State::Verifying;
    std::string why;
    if (!verifyUpdate(&why)) {
        VLOG_ERROR("the update's code signature check failed: {}", why);
        finish(State::Failed);
        return;
    }
    installWithToolAndRelaunch(true);
}

void VXBasicUpdateDriver::installWithToolAndRelaunch(bool relaunch)
{
    installWithToolAndRelaunch(relaunch, relaunch);
}

// Leaves the path free for the copy: an existing item is removed, otherwise the missing parent
// folders are made. error may be null.
bool VXBasicUpdateDriver::preparePathForRelaunchTool(const std::string& path, UpdateError* error)
{
    std::error_code ec;
    if (pathExists(path))
        fs::remove_all(path, ec);
    else
        fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec && error)
        *error = UpdateError::posix(ec.value(), "Cannot prepare " + path + ": " + ec.message());
    return !ec;
}

void VXBasicUpdateDriver::installWithToolAndRelaunch(bool relaunch, bool /*displayingUserInterface*/)
{
    state_ = State::HandingOver;
    const BundleInfo& bundle = context_.runningBundle;
    const std::string source = bundle.resourcePath(kRelaunchToolResource);
    VLOG_CONSOLE("relaunch tool source={}", source);
    if (source.empty() || !pathExists(source)) {
        VLOG_CONSOLE("quen,autoupdate is damaged. {} is missing", "Autoupdate");
        finish(State::Failed);
        return;
    }
    std::string name = bundle.fileNameWithoutExtension();
    if (name.empty()) {
        VLOG_CONSOLE("quen,Unable to get bundlePath");
        name = "Vorlix";
    }
    // The tool runs from a copy in the cache folder, outside the bundle whose path it is given.
    const std::string target = context_.cacheFolder + "/" + name + " (Autoupdate).app";
    UpdateError error;
    if (!preparePathForRelaunchTool(target, &error)) {
        finish(State::Failed);
        return;
    }
    const auto fm = VXFileManager::defaultManager();
    if (!fm.copyItemAtURL(source, target, &error)) {
        finish(State::Failed);
        return;
    }
    // A failure here is only logged and the install goes on.
    if (!fm.releaseItemFromQuarantineAtRootURL(target, &error))
        VLOG_CONSOLE("quen,Failed to release quarantine on {} with error {}", target, error.text());
    relaunchPath_ = target;
    // The executable is looked up in the copy, so an incomplete copy is noticed before anything is
    // started.
    const auto tool = BundleInfo::load(target);
    const std::string exe = tool ? tool->executablePath() : std::string();
    if (exe.empty() || !pathExists(exe)) {
        finish(State::Failed);
        return;
    }
    VLOG_CONSOLE("quen,pathToRelaunch={},relaunchToolPath={}", bundle.path, exe);
    // The arguments are positional, so their order and number must match what the tool reads: the
    // bundle path twice, the process to replace, the update folder, the relaunch flag and a fixed
    // "1".
    relaunchArguments_ = {bundle.path, bundle.path,          std::to_string(context_.processId),
                          tempDir_,    relaunch ? "1" : "0", "1"};
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), relaunchArguments_.begin(), relaunchArguments_.end());
    Shell::SpawnOptions spawn;
    spawn.detached = true;
    const Shell::Child child = Shell::spawn(argv, spawn);
    if (child.pid <= 0) {
        // Quitting now would leave the user with no application and no update.
        VLOG_ERROR("cannot start the relaunch tool {}: {}; the application keeps running", exe,
                   strerror(child.startError));
        finish(State::Failed);
        return;
    }
    relaunchToolPid_ = child.pid;
    // Asked for only now that the tool has a process id; the earlier returns leave the application
    // running.
    terminateApp();
    finish(State::Done);
}

// Only posts the request; quitting is up to whoever observes it.
void VXBasicUpdateDriver::terminateApp()
{
    NotificationCenter::defaultCenter().post("TerminateSelfForUpdate");
}

// Used when no destination could be settled. Later failures leave the folder in place, and the
// next run's wipe of the cache folder removes it. Without a chosen folder there is nothing to
// delete.
void VXBasicUpdateDriver::cleanUpDownload()
{
    if (tempDir_.empty())
        return;
    std::error_code ec;
    fs::remove_all(tempDir_, ec);
    if (ec && pathExists(tempDir_))
        QFile::moveToTrash(QString::fromStdString(tempDir_));
}

void VXBasicUpdateDriver::fail(const std::string& why)
{
    VLOG_ERROR("update not installed: {}", why);
    finish(State::Failed);
}

void VXBasicUpdateDriver::finish(State state)
{
    // Must be read before state_ is overwritten, or the stage that failed is lost.
    if (state == State::Failed)
        failedIn_ = state_;
    state_ = state;
    // Done keeps the mark set, so no second update can start while the application is quitting.
    // Clearing ownsRun_ stops a later finish from releasing another driver's run.
    if (ownsRun_ && state != State::Done) {
        s_updateRunning = false;
        ownsRun_ = false;
    }
    // Dropping the last reference right here could destroy the driver inside its own method or a
    // callback of its download, so the release waits for the event loop.
    if (keepAlive_)
        later([keep = std::move(keepAlive_)] {});
}
