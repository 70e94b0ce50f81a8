/*
 * Edits the stored display name, either on request or as the first-launch prompt; the confirm
 * button's identifier tells the two apart. The confirm button and the edit box's Enter key share
 * one action, which trims the text, refuses an empty name, then stores it and closes. Cancel just
 * closes, except in the first-launch prompt, where it stores the login name. Changes to the box
 * pass through textDidChange, which holds the text to the length limit.
 */
#include "Windows/ModifyDeviceNameWindowController.h"

#include "Controls/FlatButton.h"
#include "Others/TextFieldExpand/TextFieldExpand.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/SharedWindow.h"
#include "Windows/WhiteBackground.h"
#include "Windows/WindowCloseWatcher.h"
#include "Windows/WindowLevel.h"
#include "ui_ModifyDeviceNameWindowController.h"

namespace {
// Names already saved are found under this key, so changing it would lose them.
const char* const kNameKey = "VorlixMacClientName";
const char* const kFirstInstallKey = "VorlixClientFirstTimeInstall";
} // namespace

ModifyDeviceNameWindowController* ModifyDeviceNameWindowController::sharedInteractionTipWindow()
{
    return sharedWindowInstance<ModifyDeviceNameWindowController>(
        [] { return new ModifyDeviceNameWindowController(); });
}

QString ModifyDeviceNameWindowController::cutToMaxLength(const QString& text)
{
    // size() counts UTF-16 units, not visible characters, so an emoji outside the basic plane uses
    // two of the 13.
    if (text.size() <= kMaxNameLength)
        return text;
    int length = kMaxNameLength;
    // Never keep half of a surrogate pair: the name travels as UTF-8 in every later command.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    // Twelve letters and such an emoji make 14 units; unit 12 is the pair's first half, so length
    // drops to 12 and just the letters stay. Eleven letters and the emoji make 13 and are kept
    // whole.
    return text.left(length);
}

ModifyDeviceNameWindowController::ModifyDeviceNameWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::ModifyDeviceNameWindowController>())
{
    ui->setupUi(this);
    windowDidLoad();
}

ModifyDeviceNameWindowController::~ModifyDeviceNameWindowController() = default;

void ModifyDeviceNameWindowController::windowDidLoad()
{
    fillWindowBackground(this);
    ui->modifyDeviceName_tipTittle->setText(Localized::text("ModifyDeviceName_TipTittle"));
    ui->modifyDeviceName_tipContent->setText(Localized::text("ModifyDeviceName_TipContent"));
    ui->modifyDeviceName_cancelButton->setTitle(Localized::text("CancelButton"));
    ui->modifyDeviceName_confirmButton->setTitle(Localized::text("ConfirmButton"));
    const std::optional<std::string> stored = UserDefaults::standard().string(kNameKey);
    // The login name stands in only when nothing is stored; a stored empty string is shown as it
    // is.
    ui->modifyDeviceName_editBox->setText(QString::fromStdString(stored ? *stored : SystemInfo::loginName()));
    ui->modifyDeviceName_editBox->setFrame(true);
    ui->modifyDeviceName_editBox->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The box reports its Enter key through the TextFieldExpandOperator interface, which this
    // class implements below.
    ui->modifyDeviceName_editBox->setTextFieldExpandDelegate(this);
    ui->modifyDeviceName_editBox->setIdentifier("modifyDeviceNameEdit");
    ui->modifyDeviceName_InputEmptyTip->setText(Localized::text("InputEmptyTipContext"));
    ui->modifyDeviceName_InputEmptyTip->hide();
    connect(ui->modifyDeviceName_editBox, &QLineEdit::textChanged, this,
            [this](const QString& text) { textDidChange(text); });
    connect(ui->modifyDeviceName_confirmButton, &QPushButton::clicked, this,
            [this] { modifyDeviceName_inputEnterKeyAction(); });
    connect(ui->modifyDeviceName_cancelButton, &QPushButton::clicked, this,
            [this] { modifyDeviceName_cancelButtonClickAction(); });
    WindowCloseWatcher::install();
    // The handler does not look at which window is closing. Hiding a tip that is already hidden
    // changes nothing, and a reopened window starts without the old warning.
    m_closeToken = NotificationCenter::defaultCenter().addObserver(
        WindowCloseWatcher::kWindowWillClose, nullptr,
        [this](const Notification&) { ui->modifyDeviceName_InputEmptyTip->hide(); });
}

void ModifyDeviceNameWindowController::showWindow()
{
    // Only a hidden window is placed, so one that is already open stays where the user moved it.
    if (!isVisible())
        WindowLevel::placeOverMainWindow(this);
    show();
    raise();
    activateWindow();
}

void ModifyDeviceNameWindowController::showForEditing()
{
    showWindow();
    const std::optional<std::string> stored = UserDefaults::standard().string(kNameKey);
    // Throws away text left over from a cancelled edit. The change also runs textDidChange, which
    // hides the empty-name warning.
    ui->modifyDeviceName_editBox->setText(QString::fromStdString(stored.value_or("")));
    ui->modifyDeviceName_editBox->becomeFirstResponder();
}

void ModifyDeviceNameWindowController::showFirstLaunchPrompt()
{
    // Floating from its first showing: changing the level of a shown window unmaps, destroys
    // and maps it again, a second window at start-up.
    WindowLevel::setLevel(this, WindowLevel::kFloating);
    showWindow();
    // Cancel looks for this mark to know that a name must still be stored. Both Cancel and an
    // accepted name clear it.
    ui->modifyDeviceName_confirmButton->setIdentifier("firstNoDeviceName");
    ui->modifyDeviceName_editBox->becomeFirstResponder();
}

void ModifyDeviceNameWindowController::textDidChange(const QString& text)
{
    ui->modifyDeviceName_InputEmptyTip->hide();
    const QString cut = cutToMaxLength(text);
    // setText emits textChanged, so this method runs again inside itself. The cut text is within
    // the limit and comes back unchanged from cutToMaxLength, which ends the recursion after one
    // extra pass.
    if (cut != text)
        ui->modifyDeviceName_editBox->setText(cut);
}

void ModifyDeviceNameWindowController::markNotFirstInstall()
{
    UserDefaults& defaults = UserDefaults::standard();
    // Only this exact value is rewritten; a missing key stays missing.
    if (defaults.string(kFirstInstallKey).value_or("") == "isFirstTimeInstall")
        defaults.setString(kFirstInstallKey, "notFirstTimeInstall");
}

void ModifyDeviceNameWindowController::modifyDeviceName_inputEnterKeyAction()
{
    // Comes before the check for an empty name, so even a refused confirm ends the first-install
    // state.
    markNotFirstInstall();
    // Blanks at the ends are not part of the name: "  Desk PC " is stored as "Desk PC", and a box
    // of blanks counts as empty.
    const QString name = ui->modifyDeviceName_editBox->text().trimmed();
    if (name.isEmpty()) {
        ui->modifyDeviceName_InputEmptyTip->show();
        VLOG_INFO("the enter modify device name is empty!~~");
        return;
    }
    // Cleared only once a name is accepted. After a refused empty name the mark is still there, so
    // Cancel can still store the login name.
    ui->modifyDeviceName_confirmButton->setIdentifier("");
    // Stored before the notification goes out, so that an observer reading the default finds the
    // new name. Without a connection the name is just stored.
    UserDefaults::standard().setString(kNameKey, name.toStdString());
    if (VorlixGlobal::getIsConnecting())
        NotificationCenter::defaultCenter().post("sendClientInformation");
    close();
}

void ModifyDeviceNameWindowController::modifyDeviceName_cancelButtonClickAction()
{
    markNotFirstInstall();
    // In ordinary editing the mark is absent, and the stored name stays as it was.
    if (ui->modifyDeviceName_confirmButton->identifier() == "firstNoDeviceName") {
        ui->modifyDeviceName_confirmButton->setIdentifier("");
        UserDefaults::standard().setString(kNameKey, SystemInfo::loginName());
    }
    close();
}

// The key code is ignored: whatever key the box reports here counts as confirming.
void ModifyDeviceNameWindowController::modifyDeviceName_EnterKeyIsUpOperator(int)
{
    modifyDeviceName_inputEnterKeyAction();
}

// The widgets returned from here on belong to the form and live as long as this window.
QLabel* ModifyDeviceNameWindowController::modifyDeviceName_imageView() const
{
    return ui->modifyDeviceName_imageView;
}
QLabel* ModifyDeviceNameWindowController::modifyDeviceName_tipTittle() const
{
    return ui->modifyDeviceName_tipTittle;
}
QLabel* ModifyDeviceNameWindowController::modifyDeviceName_tipContent() const
{
    return ui->modifyDeviceName_tipContent;
}
TextFieldExpand* ModifyDeviceNameWindowController::modifyDeviceName_editBox() const
{
    return ui->modifyDeviceName_editBox;
}
FlatButton* ModifyDeviceNameWindowController::modifyDeviceName_cancelButton() const
{
    return ui->modifyDeviceName_cancelButton;
}
FlatButton* ModifyDeviceNameWindowController::modifyDeviceName_confirmButton() const
{
    return ui->modifyDeviceName_confirmButton;
}
QLabel* ModifyDeviceNameWindowController::modifyDeviceName_InputEmptyTip() const
{
    return ui->modifyDeviceName_InputEmptyTip;
}
