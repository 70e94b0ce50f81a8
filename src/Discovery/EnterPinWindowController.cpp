/*
 * Runs the password dialog: the typed text is upper-cased, given to VorlixGlobal::checkPassword,
 * and then the opener's handler is called. Setup has two stages: the constructor wires the
 * buttons, and windowDidLoad does the rest once, on the first showWindow or setTitleText.
 * tmpEditVal_ follows the field through textChanged, and both are emptied after a confirm and by
 * the close observer.
 */
#include "Discovery/EnterPinWindowController.h"

#include "Controls/PinFormatter.h"
#include "Others/TextFieldExpand/TextFieldExpand.h"
#include "Platform/Localized.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/SharedWindow.h"
#include "Windows/WhiteBackground.h"
#include "Windows/WindowCloseWatcher.h"
#include "Windows/WindowLevel.h"
#include "ui_EnterPinWindowController.h"

EnterPinWindowController* EnterPinWindowController::sharedEnterPinWindow()
{
    return sharedWindowInstance<EnterPinWindowController>([] { return new EnterPinWindowController(); });
}

EnterPinWindowController::EnterPinWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::EnterPinWindowController>())
{
    ui->setupUi(this);
    ui->enterPin_tipTittle->setTextFormat(Qt::PlainText);
    ui->enterPin_inputEmptyTip->setTextFormat(Qt::PlainText);
    connect(ui->enterPin_confirmButton, &QPushButton::clicked, this,
            [this] { enterPin_confirmButtonClickAction(); });
    connect(ui->enterPin_cancelButton, &QPushButton::clicked, this,
            [this] { enterPin_cancelButtonClickAction(); });
    connect(ui->enterPin_pinTextField, &QLineEdit::textChanged, this,
            [this](const QString& text) { controlTextDidChange(text); });
}

EnterPinWindowController::~EnterPinWindowController() = default;

// Safe to call repeatedly: loaded_ lets the body run once, so there is one formatter and one close
// observer however often the window is shown or retitled.
void EnterPinWindowController::windowDidLoad()
{
    if (loaded_)
        return;
    loaded_ = true;
    fillWindowBackground(this);
    ui->enterPin_cancelButton->setTitle(Localized::text("CancelButton"));
    ui->enterPin_confirmButton->setTitle(Localized::text("ConfirmButton"));
    ui->enterPin_pinTextField->setIdentifier("enterIpNameEdit");
    ui->enterPin_pinTextField->setTextFieldExpandDelegate(this);
    ui->enterPin_pinTextField->setText(QString());
    pinFormatter_ = new PinFormatter(this);
    pinFormatter_->setInputMaxLength(8);
    pinFormatter_->attach(ui->enterPin_pinTextField);
    tmpEditVal_.clear();
    ui->enterPin_inputEmptyTip->setText(Localized::text("InputEmptyTip_Password"));
    ui->enterPin_inputEmptyTip->hide();
    WindowCloseWatcher::install();
    // The callback does not look at the notification, so each one delivered empties the field,
    // whichever window it was posted for.
    closeToken_ = NotificationCenter::defaultCenter().addObserver(
        WindowCloseWatcher::kWindowWillClose, nullptr,
        [this](const Notification&) { afterCloseWindowPack(); });
}

void EnterPinWindowController::showWindow()
{
    windowDidLoad();
    // Placed only while hidden, so calling this on an open window raises it without moving it from
    // where the user put it.
    if (!isVisible())
        WindowLevel::placeOverMainWindow(this);
    show();
    raise();
    activateWindow();
    ui->enterPin_pinTextField->becomeFirstResponder();
}

void EnterPinWindowController::setTitleText(const QString& title)
{
    windowDidLoad();
    ui->enterPin_tipTittle->setText(title);
}

QString EnterPinWindowController::titleText() const
{
    return ui->enterPin_tipTittle->text();
}

void EnterPinWindowController::setTmpEditVal(const QString& value)
{
    tmpEditVal_ = value;
}

bool EnterPinWindowController::isEmptyTipShown() const
{
    // isHidden tells whether the tip itself was hidden; isVisible would also be false whenever the
    // window is not on screen.
    return !ui->enterPin_inputEmptyTip->isHidden();
}

TextFieldExpand* EnterPinWindowController::pinTextField() const
{
    return ui->enterPin_pinTextField;
}

void EnterPinWindowController::controlTextDidChange(const QString& text)
{
    ui->enterPin_inputEmptyTip->hide();
    tmpEditVal_ = text;
}

void EnterPinWindowController::enterPin_confirmButtonClickAction()
{
    // The field decides: a password that is no longer shown is never sent.
    tmpEditVal_ = ui->enterPin_pinTextField->text();
    if (tmpEditVal_.isEmpty()) {
        ui->enterPin_inputEmptyTip->show();
        return;
    }
    // Letters go out in upper case: "ab12" is passed on as "AB12". The handler runs after this
    // call, so the opener's timing starts once the password has been handed over.
    VorlixGlobal::checkPassword(tmpEditVal_.toUpper().toStdString());
    if (passwordSent_)
        passwordSent_();
    close();
    ui->enterPin_pinTextField->clear();
    tmpEditVal_.clear();
}

void EnterPinWindowController::enterPin_EnterKeyIsUpOperator(int keyCode)
{
    if (keyCode == TextFieldExpand::kReturnKeyCode)
        enterPin_confirmButtonClickAction();
}

// The window does not record which screen opened it, so both notifications are posted. They go out
// before the chosen device is reset, so an observer running inside post can still read it. The
// field's own text is left to afterCloseWindowPack.
void EnterPinWindowController::enterPin_cancelButtonClickAction()
{
    NotificationCenter::defaultCenter().post("showDev_enterPinWindowIsClose");
    NotificationCenter::defaultCenter().post("searchDev_enterPinWindowIsClose");
    VorlixGlobal::setTempChoseDevice(nullptr);
    tmpEditVal_.clear();
    ui->enterPin_inputEmptyTip->hide();
    close();
}

void EnterPinWindowController::afterCloseWindowPack()
{
    ui->enterPin_inputEmptyTip->hide();
    ui->enterPin_pinTextField->clear();
    tmpEditVal_.clear();
}
