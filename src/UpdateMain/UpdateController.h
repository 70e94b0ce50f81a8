#pragma once

#include "Platform/HttpClient.h"
#include "UpdateMain/UpdateContext.h"
#include "UpdateMain/UpdateQuery.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

class VXBasicUpdateDriver;

// Thread: main (its HttpClient calls back on the thread that owns it).
// Asks the update server whether a newer build exists. Answers reach the callers only as
// notifications: "app_popUpdateDialog" / "popUpdateDialog" (userInfo "text": the release notes;
// the object points at the same QString during delivery), "noNeedUpdate", "update_requestFail".
class UpdateController : public QObject
{
    Q_OBJECT
public:
    enum Origin
    {
        UpdateFromBoot = 0,
        UpdateFromAbout = 1
    };

    explicit UpdateController(QObject* parent = nullptr);
    ~UpdateController() override;

    void getSoftwareUpdate(int origin);
    // Installs the package of the last reply that offered one.
    void UpdateSoftware();

    // "https://" + the user default "VorlixUpdateHost" + "/app_update.php"; empty without a host.
    static QString updateEndpoint();
    // The form values and header inputs of this machine and build.
    static UpdateQuery::Inputs currentInputs();

    QUrl updateURL() const { return updateURL_; }
    bool bootCheck() const { return bootCheck_; }
    std::shared_ptr<VXBasicUpdateDriver> lastDriver() const { return driver_; }

    // Seams: the query's inputs and the update's context (defaults: this machine, this process).
    std::function<UpdateQuery::Inputs()> inputsProvider;
    std::function<UpdateContext()> contextProvider;

private:
    void handleReply(int origin, const HttpClient::JsonReply& reply);
    void handleFailure(const QString& description);

    std::unique_ptr<HttpClient> manager_;
    QUrl updateURL_;
    bool bootCheck_ = true;
    std::shared_ptr<VXBasicUpdateDriver> driver_;
};
