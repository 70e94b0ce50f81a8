/*
 * Asks the user a yes or no question in one shared window and sends the answer on. A caller gets
 * the window from sharedInteractionTipWindow and fills it through showRequest; a click on either
 * button then ends in answer. The identifier stored on the confirm button is the only record of
 * which request is showing, so it decides whether a reply is sent and a notification posted. The
 * window closes after either button, whatever the identifier.
 */
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"

#include "Controls/FlatButton.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/SharedWindow.h"
#include "ui_MasterControlRequestWindowController.h"

MasterControlRequestWindowController* MasterControlRequestWindowController::sharedInteractionTipWindow()
{
    // The constructor is private, so the shared-window helper is handed a lambda that may call it.
    return sharedWindowInstance<MasterControlRequestWindowController>(
        [] { return new MasterControlRequestWindowController(); });
}

MasterControlRequestWindowController::MasterControlRequestWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::MasterControlRequestWindowController>())
{
    // The widgets exist only after setupUi, and windowDidLoad uses them at once.
    ui->setupUi(this);
    windowDidLoad();
}

// Defined here because the unique_ptr needs the complete Ui class to delete it, and the header
// only declares that class.
MasterControlRequestWindowController::~MasterControlRequestWindowController() = default;

void MasterControlRequestWindowController::windowDidLoad()
{
    setAutoFillBackground(true);
    // palette() returns a const reference, so a copy is changed and set back.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    ui->masterConReq_cancelButton->setTitle(Localized::text("CancelButton"));
    ui->masterConReq_confirmButton->setTitle(Localized::text("ConfirmButton"));
    connect(ui->masterConReq_confirmButton, &QPushButton::clicked, this,
            [this] { masterConReq_confirmButtonClickAction(); });
    connect(ui->masterConReq_cancelButton, &QPushButton::clicked, this,
            [this] { masterConReq_cancelButtonClickAction(); });
}

void MasterControlRequestWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void MasterControlRequestWindowController::showRequest(const QString& text,
                                                       const QString& confirmButtonIdentifier)
{
    showWindow();
    setMessageText(text);
    setConfirmButtonIdentifier(confirmButtonIdentifier);
    // The invitation replaces the general titles set in windowDidLoad with its own.
    if (confirmButtonIdentifier == "cast_serverInviteCast") {
        ui->masterConReq_confirmButton->setTitle(Localized::text("ConfirmButton_Invitate"));
        ui->masterConReq_cancelButton->setTitle(Localized::text("CancelButton_Invitate"));
    }
}

void MasterControlRequestWindowController::setMessageText(const QString& text)
{
    ui->masterConReq_multiText->setText(text);
}

QString MasterControlRequestWindowController::messageText() const
{
    return ui->masterConReq_multiText->text();
}

void MasterControlRequestWindowController::setConfirmButtonIdentifier(const QString& identifier)
{
    // The identifier is read again at the click, so the value set last decides what both buttons
    // do.
    ui->masterConReq_confirmButton->setIdentifier(identifier);
}

QString MasterControlRequestWindowController::confirmButtonIdentifier() const
{
    return ui->masterConReq_confirmButton->identifier();
}

QFrame* MasterControlRequestWindowController::masterConReq_horizontalLine() const
{
    return ui->masterConReq_horizontalLine;
}

QLabel* MasterControlRequestWindowController::masterConReq_multiText() const
{
    return ui->masterConReq_multiText;
}

FlatButton* MasterControlRequestWindowController::masterConReq_cancelButton() const
{
    return ui->masterConReq_cancelButton;
}

FlatButton* MasterControlRequestWindowController::masterConReq_confirmButton() const
{
    return ui->masterConReq_confirmButton;
}

// Carries out a click: value is the reply for the receiver, notification the name posted inside
// the application. Confirming an invitation sends replyCastInvite with 1 and posts
// "confirmInviteCast"; cancelling sends 0 and posts "cancelInviteCast".
void MasterControlRequestWindowController::answer(int value, const char* notification)
{
    // Both buttons look at the confirm button's identifier.
    if (confirmButtonIdentifier() == "cast_serverInviteCast") {
        const std::optional<std::string> json =
            VorlixGlobal::jsonStringWithDict({{"replyCastInvite", value}});
        // Without a JSON text nothing is sent, but the notification below is still posted and the
        // window still closes.
        if (json) {
            const std::string message = VorlixGlobal::jsonStrReplacelinebreak(*json);
            VLOG_INFO("send to server:<{}>", message);
            VorlixGlobal::sendCommandToReceive(message);
        }
        NotificationCenter::defaultCenter().post(notification);
    }
    close();
}

void MasterControlRequestWindowController::masterConReq_confirmButtonClickAction()
{
    answer(1, "confirmInviteCast");
}

void MasterControlRequestWindowController::masterConReq_cancelButtonClickAction()
{
    answer(0, "cancelInviteCast");
}
