/*
 * Runs the About window: it shows the bundle's name and version, binds the two link buttons and
 * drives the manual update check. The check goes out through the hooks, and its answer comes back
 * as a notification. The observers for those answers first close the checking window, then show a
 * tip, hand over to the update dialog or start the download. The hooks belong to the process, not
 * to the window, and are looked up at the moment of use, so they can be installed before or after
 * the window is made.
 */
#include "Windows/AboutWindowController.h"
#include "Windows/LinkTarget.h"

#include "Controls/FlatButton.h"
#include "Platform/BundleInfo.h"
#include "Platform/Localized.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/OtherTipWindowController.h"
#include "Windows/SharedWindow.h"
#include "Windows/TerminateRequest.h"
#include "Windows/WhiteBackground.h"
#include "Windows/WindowLevel.h"
#include "ui_AboutWindowController.h"

#include <QCloseEvent>
#include <QLabel>

namespace {
AboutWindowController::UpdateHooks& hooks()
{
    // A function-local static is built on first use, so setUpdateHooks does not depend on the
    // order in which global objects are initialised.
    static AboutWindowController::UpdateHooks installed;
    return installed;
}
} // namespace

void AboutWindowController::setUpdateHooks(UpdateHooks h)
{
    // Replaces the whole set: a hook left empty in the new one is empty from now on, even if it
    // was set before.
    hooks() = std::move(h);
}

AboutWindowController* AboutWindowController::sharedInteractionTipWindow()
{
    return sharedWindowInstance<AboutWindowController>([] { return new AboutWindowController(); });
}

AboutWindowController::AboutWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::AboutWindowController>())
{
    ui->setupUi(this);
    windowDidLoad();
}

AboutWindowController::~AboutWindowController() = default;

void AboutWindowController::windowDidLoad()
{
    fillWindowBackground(this);
    ui->about_versionUpdateButton->setFocusPolicy(Qt::NoFocus);
    const BundleInfo bundle = BundleInfo::main();
    ui->about_appVersion->setText(QString("v%1").arg(QString::fromStdString(bundle.shortVersion)));
    ui->about_appName->setText(QString::fromStdString(bundle.name));
    ui->about_windowTipTittle->setText(Localized::text("About_WindowTipTittle"));
    ui->about_versionUpdateButton->setTitle(Localized::text("About_VersionUpdateButton"));
    ui->about_privacyPolicyButton->setTitle(Localized::text("About_PrivacyPolicyButton"));
    ui->about_serviceAgreementButton->setTitle(Localized::text("About_ServiceAgreementButton"));
    // The address is read once, here. A default changed later does not reach this window's
    // buttons, and without a usable address the button is hidden.
    LinkTarget::bind(ui->about_privacyPolicyButton, "VorlixPrivacyPolicyURL");
    LinkTarget::bind(ui->about_serviceAgreementButton, "VorlixServiceAgreementURL");
    ui->about_copyRightOne->setText(Localized::text("About_CopyRightOne"));
    ui->about_copyRightTwo->setText(Localized::text("About_CopyRightTwo"));
    // The test is contains rather than equality, so a longer language code with pt-BR inside it
    // also gets the smaller, lighter font.
    if (QString::fromStdString(VorlixGlobal::getLanguage()).contains("pt-BR")) {
        QFont light = font();
        light.setPointSize(12);
        light.setWeight(QFont::Light);
        ui->about_copyRightTwo->setFont(light);
    }
    connect(ui->about_versionUpdateButton, &QPushButton::clicked, this,
            [this] { about_versionUpdateButtonClickAction(); });

    // The tokens are kept in a member, not in locals, and closeEvent leaves them alone. An answer
    // that arrives while the window is hidden is therefore still handled.
    auto& center = NotificationCenter::defaultCenter();
    m_tokens.push_back(center.addObserver("TerminateSelfForUpdate", nullptr,
                                          [](const Notification&) { TerminateRequest::request(); }));
    m_tokens.push_back(
        center.addObserver("noNeedUpdate", nullptr, [this](const Notification&) { noNeedUpdate(); }));
    m_tokens.push_back(center.addObserver("update_requestFail", nullptr,
                                          [this](const Notification&) { update_requestFail(); }));
    m_tokens.push_back(center.addObserver("popUpdateDialog", nullptr, [this](const Notification& n) {
        // The checking window goes before the dialog comes, so the two do not stand side by side.
        // The notification is passed on whole, since the hook takes its details from there.
        closeUpdatingTips();
        if (hooks().showUpdateDialog)
            hooks().showUpdateDialog(n);
    }));
    m_tokens.push_back(center.addObserver("VorlixStartUpdate", nullptr, [this](const Notification&) {
        closeUpdatingTips();
        if (hooks().startUpdate)
            hooks().startUpdate();
    }));
}

void AboutWindowController::showWindow()
{
    // On a window that is already open show() changes nothing; raise and activateWindow then bring
    // it to the front and ask for the focus.
    show();
    raise();
    activateWindow();
}

void AboutWindowController::closeUpdatingTips()
{
    if (hooks().closeUpdatingTips)
        hooks().closeUpdatingTips();
}

void AboutWindowController::about_versionUpdateButtonClickAction()
{
    // The checking window first: an answer can come before requestUpdate returns, and it
    // closes this window.
    if (hooks().showUpdatingTips)
        hooks().showUpdatingTips();
    if (hooks().requestUpdate)
        hooks().requestUpdate();
}

void AboutWindowController::noNeedUpdate()
{
    // Safe to call with no checking window open as far as this class goes: it keeps no record of
    // one and leaves that to the hook.
    closeUpdatingTips();
    creatOtherTipWindow(Localized::text("Master_Update"), Localized::text("ConfirmButton"),
                        "about_update_noNeed");
}

void AboutWindowController::update_requestFail()
{
    closeUpdatingTips();
    creatOtherTipWindow(Localized::text("Update_ConnectFail"), Localized::text("ConfirmButton"),
                        "about_update_requestFail");
}

void AboutWindowController::creatOtherTipWindow(const QString& text, const QString& buttonTitle,
                                                const QString& buttonIdentify)
{
    OtherTipWindowController* tip = OtherTipWindowController::sharedOtherTipWindow();
    // Remembers that this window opened the shared tip, so that closeEvent takes the tip down too.
    m_holdsOtherTip = true;
    tip->showWindow();
    WindowLevel::setLevel(tip, WindowLevel::kFloating);
    // The tip window is shared, so text, title and identifier are all set on each call; one left
    // out would still show what the previous use put there.
    tip->otherTipWindow_textLabel()->setText(text);
    tip->otherTipWindow_button()->setTitle(buttonTitle);
    tip->otherTipWindow_button()->setIdentifier(buttonIdentify);
}

void AboutWindowController::closeEvent(QCloseEvent* event)
{
    // windowWillClose: the windows it holds close with it.
    closeUpdatingTips();
    // Without the flag, closing About would also close a tip that some other window had put up. It
    // is cleared before the close, so a second closing of About leaves the tip window alone.
    if (m_holdsOtherTip) {
        m_holdsOtherTip = false;
        OtherTipWindowController::sharedOtherTipWindow()->close();
    }
    QWidget::closeEvent(event);
}

// This and the accessors below hand out widgets owned by the form; the pointers are valid only
// while this window exists, and callers must not delete them.
QLabel* AboutWindowController::about_windowTipTittle() const
{
    return ui->about_windowTipTittle;
}
QLabel* AboutWindowController::about_imageView() const
{
    return ui->about_imageView;
}
QLabel* AboutWindowController::about_appName() const
{
    return ui->about_appName;
}
QLabel* AboutWindowController::about_appVersion() const
{
    return ui->about_appVersion;
}
QLabel* AboutWindowController::about_separateLabel() const
{
    return ui->about_separateLabel;
}
QLabel* AboutWindowController::about_copyRightOne() const
{
    return ui->about_copyRightOne;
}
QLabel* AboutWindowController::about_copyRightTwo() const
{
    return ui->about_copyRightTwo;
}
FlatButton* AboutWindowController::about_versionUpdateButton() const
{
    return ui->about_versionUpdateButton;
}
FlatButton* AboutWindowController::about_privacyPolicyButton() const
{
    return ui->about_privacyPolicyButton;
}
FlatButton* AboutWindowController::about_serviceAgreementButton() const
{
    return ui->about_serviceAgreementButton;
}
