/*
 * Posts a form to the update server and turns the answer into notifications or an immediate
 * install. A check runs from getSoftwareUpdate through the asynchronous HttpClient call to
 * handleReply, which classifies the reply with UpdateQuery. A reply that offers a package leaves
 * its address in updateURL_, and UpdateSoftware reads it from there, so such a reply has to come
 * before an install. Request and reply errors meet in handleFailure, while errors of the install
 * itself stay with the driver.
 */
#include "UpdateMain/UpdateController.h"

#include "Platform/BundleInfo.h"
#include "Platform/JsonText.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/VorlixGlobal.h"
#include "UpdateMain/VXBasicUpdateDriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <sys/utsname.h>

namespace {

QString setting(const char* key, const char* fallback)
{
    // The fallback serves only when the lookup yields no value.
    const auto v = UserDefaults::standard().string(key);
    return QString::fromStdString(v ? *v : std::string(fallback));
}

// The reply as the log may show it: only the fields that are not secret. The package URL picks
// what gets installed and a signature vouches for it: neither belongs in a log file.
QString loggableReply(const QJsonValue& v)
{
    // A reply that is no object has no field names to filter by, so arrays and texts shrink to a
    // placeholder. Numbers, booleans and null are printed as they are.
    if (!v.isObject()) {
        if (v.isArray())
            return QStringLiteral("[...]");
        if (v.isString())
            return QStringLiteral("\"...\"");
        return jsonText(v);
    }
    // This is a list of what may be shown, not of what is hidden: a field the server adds later
    // stays out of the log until it is named here.
    const QJsonObject all = v.toObject();
    QJsonObject shown;
    for (const char* key :
         {"needUpdate", "updateFlag", "version", "versionCode", "version_code", "versionName"})
        if (all.contains(key))
            shown.insert(key, all.value(key));
    return jsonText(shown);
}

void postText(const char* name, const QString& text)
{
    // The object is the address of the caller's string, so an observer that needs the text after
    // delivery must take the copy in the user info.
    NotificationCenter::defaultCenter().post(name, &text, QVariantMap{{"text", text}});
}

} // namespace

UpdateController::UpdateController(QObject* parent)
    : QObject(parent), manager_(std::make_unique<HttpClient>())
{}

UpdateController::~UpdateController() = default;

QString UpdateController::updateEndpoint()
{
    const QString host = setting("VorlixUpdateHost", "").trimmed();
    if (host.isEmpty())
        return {};
    return "https://" + host + "/app_update.php";
}

UpdateQuery::Inputs UpdateController::currentInputs()
{
    const BundleInfo bundle = BundleInfo::main();
    UpdateQuery::Inputs in;
    in.appKey = setting("VorlixUpdateAppKey", "Qm7TdLx2Vw9KpRb4Hn6YcJe8Gs3FuZa5");
    in.serial = setting("VorlixUpdateSerial", "482957306618240573925");
    in.signature = setting("VorlixUpdateSignature", "uyhmmojppwgvdnobvaczs");
    in.preferredLanguages = QLocale::system().uiLanguages();
    // The first interface language doubles as the form's locale; "en" keeps that field filled when
    // the system lists no language.
    in.locale = in.preferredLanguages.isEmpty() ? QStringLiteral("en") : in.preferredLanguages.first();
    in.macAddress = QString::fromStdString(VorlixGlobal::getMineMacAddress());
    in.model = QString::fromStdString(VorlixGlobal::machineModel());
    in.platform = QStringLiteral("linux");
    // The form's version code is the bundle version. The short version travels only in the user
    // agent.
    in.versionCode = QString::fromStdString(bundle.version);
    in.executableName = QString::fromStdString(bundle.executable);
    in.bundleIdentifier = QString::fromStdString(bundle.identifier);
    in.shortVersion = QString::fromStdString(bundle.shortVersion);
    in.version = QString::fromStdString(bundle.version);
    struct utsname u
    {
    };
    // When uname fails the release stays empty and the user agent ends in "(Linux )"; the query is
    // still sent.
    if (::uname(&u) == 0)
        in.osVersion = QString::fromUtf8(u.release);
    return in;
}

void UpdateController::getSoftwareUpdate(int origin)
{
    const QString endpoint = updateEndpoint();
    if (endpoint.isEmpty()) {
        handleFailure(QStringLiteral("no update server is set"));
        return;
    }
    // The inputs are gathered anew for each request, so a changed setting or language counts from
    // the next check on.
    const UpdateQuery::Inputs in = inputsProvider ? inputsProvider() : currentInputs();
    const QUrl url(endpoint, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != "https") {
        handleFailure(QStringLiteral("the update server address is not valid"));
        return;
    }
    HttpClient::Headers headers{{"Accept-Language", UpdateQuery::acceptLanguage(in.preferredLanguages)},
                                {"User-Agent", UpdateQuery::userAgent(in)}};
    // The origin is captured by value, so each reply is answered for the check that asked. The
    // authority is captured as well, because the error text may quote it and has to be masked
    // before logging.
    manager_->postForm(url, UpdateQuery::formBody(in), headers,
                       [this, origin, host = url.authority()](const HttpClient::JsonReply& reply) {
                           if (!reply.ok) {
                               // The server's address is a setting that stays out of the log.
                               QString why = reply.error;
                               handleFailure(why.replace(host, QStringLiteral("<update server>")));
                               return;
                           }
                           handleReply(origin, reply);
                       });
}

void UpdateController::handleReply(int origin, const HttpClient::JsonReply& reply)
{
    if (!reply.ok) {
        handleFailure(reply.error);
        return;
    }
    // The full text goes to the parser only; both log lines below use the reduced form.
    const QString text = jsonText(reply.json);
    const std::string shown = loggableReply(reply.json).toStdString();
    VLOG_INFO("quen,,,,, update post success,,,,{}", shown);
    VLOG_INFO("quen,,,,,,respond string={}", shown);
    const UpdateQuery::Reply r = UpdateQuery::parseReplyText(text);
    switch (r.kind) {
    case UpdateQuery::Reply::Kind::Malformed:
        handleFailure(r.error);
        return;
    case UpdateQuery::Reply::Kind::NoUpdate:
        VLOG_WARN("no need to update...");
        // Only the About window is told that nothing is new; a start-up check ends silently.
        if (origin == UpdateFromAbout)
            NotificationCenter::defaultCenter().post("noNeedUpdate");
        return;
    case UpdateQuery::Reply::Kind::UpdateWithoutPackage:
        // No notification is posted here, and updateURL_ keeps the address of an earlier offer, if
        // there was one.
        VLOG_INFO("quen, available update...");
        return;
    case UpdateQuery::Reply::Kind::InstallAtOnce:
        VLOG_INFO("quen, available update...");
        // The address must be stored before UpdateSoftware runs, since that takes no argument and
        // reads the member. The user is not asked, whatever the origin.
        updateURL_ = VXBasicUpdateDriver::packageUrl(r.packageUrl);
        UpdateSoftware();
        VLOG_INFO("need update immediately...");
        return;
    case UpdateQuery::Reply::Kind::AskUser: {
        VLOG_INFO("quen, available update...");
        // Stored now and used later: the install starts only when UpdateSoftware is called after
        // the user agrees.
        updateURL_ = VXBasicUpdateDriver::packageUrl(r.packageUrl);
        const QString notes = r.updateInfo.isEmpty() ? Localized::text("DefaultUpdateLog") : r.updateInfo;
        if (origin == UpdateFromBoot)
            postText("app_popUpdateDialog", notes);
        else if (origin == UpdateFromAbout)
            postText("popUpdateDialog", notes);
        return;
    }
    }
}

// Posts the same notification for both origins. bootCheck_ starts true and goes false with the
// first failure; nothing in this class sets it back.
void UpdateController::handleFailure(const QString& description)
{
    VLOG_ERROR("quen,update request fail,msg-->{}", description.toStdString());
    NotificationCenter::defaultCenter().post("update_requestFail");
    bootCheck_ = false;
}

// Makes a new driver for each call. It has to be held by a shared_ptr, because the driver takes a
// reference to itself and so survives being replaced here in the middle of a run. If another
// update is running, the new driver ends up Ignored and is still what lastDriver() returns.
void UpdateController::UpdateSoftware()
{
    driver_ =
        std::make_shared<VXBasicUpdateDriver>(contextProvider ? contextProvider() : UpdateContext::current());
    driver_->downloadUpdate(updateURL_);
}
