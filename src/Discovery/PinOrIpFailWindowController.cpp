/*
 * Shows the failure notice for a connect attempt and decides what follows when the user dismisses
 * it. The caller sets the identifier on the one shared window before showing it. The button and
 * the Enter keys then run the same action, which closes the window and either reopens PIN entry or
 * just resets the two connect-mode flags kept in VorlixGlobal.
 */
#include "Discovery/PinOrIpFailWindowController.h"

#include "Controls/QZCustomBtn.h"
#include "Discovery/EnterPinWindowController.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/SharedWindow.h"
#include "Windows/WhiteBackground.h"
#include "Windows/WindowLevel.h"
#include "ui_PinOrIpFailWindowController.h"

#include <QKeyEvent>

PinOrIpFailWindowController* PinOrIpFailWindowController::sharedPinOrIpFailWindow()
{
    return sharedWindowInstance<PinOrIpFailWindowController>(
        [] { return new PinOrIpFailWindowController(); });
}

PinOrIpFailWindowController::PinOrIpFailWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::PinOrIpFailWindowController>())
{
    ui->setupUi(this);
    fillWindowBackground(this);
    setWindowTitle(QString());
    ui->pinOripFail_tips->setTextFormat(Qt::PlainText);
    ui->pinOripFail_tips->setText(Localized::text("PinOripFail_tips"));
    auto* button = ui->pinOripFail_reEnterButton;
    button->setDefaultTitle(Localized::text("PinOripFail_ReEnterButton"));
    QFont font = button->font();
    font.setPointSize(16);
    button->setDefaultFont(font);
    button->setDefaultTitleColor(QColor(0, 117, 168));
    button->setTextAlignment(1);
    button->setTextUnderLineStyle(1);
    button->setIsHandCursor(true);
    button->setTarget(this);
    // The action is passed as text, so the compiler won't notice if the method is renamed; keep
    // the two in step.
    button->setAction("reEnterButtonClickAction");
}

// Defined here because the unique_ptr needs the complete Ui type to delete it, and the header only
// declares it.
PinOrIpFailWindowController::~PinOrIpFailWindowController() = default;

void PinOrIpFailWindowController::showWindow()
{
    // Placed only while hidden, so a repeated call raises the window without moving it.
    if (!isVisible())
        WindowLevel::placeOverMainWindow(this);
    show();
    raise();
    activateWindow();
}

void PinOrIpFailWindowController::setTitleHidden(bool hidden)
{
    setWindowTitle(hidden ? QString() : QStringLiteral("Vorlix"));
}

QZCustomBtn* PinOrIpFailWindowController::pinOripFail_reEnterButton() const
{
    return ui->pinOripFail_reEnterButton;
}

void PinOrIpFailWindowController::reEnterButtonClickAction()
{
    close();
    if (reEnterIdentifier_ == "pinCheckFail") {
        // During a connect by PIN the window only closes: PIN entry isn't reopened and both flags
        // keep their values.
        if (VorlixGlobal::getIsConnectByPin())
            return;
        enterPinWindowController_ = EnterPinWindowController::sharedEnterPinWindow();
        enterPinWindowController_->showWindow();
        VLOG_INFO("here enter reEnterButtonClickAction to string is error~~~~~~~~");
    }
    // Reached for every other identifier, and after PIN entry has been reopened, so the next
    // attempt starts with neither mode set.
    VorlixGlobal::setIsConnectByIp(false);
    VorlixGlobal::setIsConnectByPin(false);
}

void PinOrIpFailWindowController::keyReleaseEvent(QKeyEvent* event)
{
    // Key_Enter is the keypad's key. Both are consumed here; other keys go on to QWidget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        reEnterButtonClickAction();
        return;
    }
    QWidget::keyReleaseEvent(event);
}
