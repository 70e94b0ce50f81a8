/*
 * Gives both connect screens their common behaviour: the screen passes itself to the handshake it
 * owns and answers the handshake's requests through the shared tip, password, failure, timeout and
 * message windows. User input flows the other way, from the entry field, the tip's Cancel and the
 * password window back to the handshake. The entry field exists only once a subclass has called
 * setUpEntry(), and until then the methods that use it do nothing or give empty text.
 */
#include "Discovery/ConnectScreen.h"

#include "Controls/FlatButton.h"
#include "Controls/SettingsPopUpMenu.h"
#include "Discovery/ConnectTipWindowController.h"
#include "Discovery/EnterPinWindowController.h"
#include "Discovery/IpOrPinEntry.h"
#include "Discovery/PinOrIpFailWindowController.h"
#include "Discovery/PinOrIpTimeoutWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/WindowLevel.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMouseEvent>
#include <QUrl>

// The handshake receives this screen before the subclass part is constructed, so virtual calls
// made from its constructor would not reach a subclass's overrides.
ConnectScreen::ConnectScreen(ConnectHandshake::Screen screen, QWidget* parent)
    : QWidget(parent), handshake_(std::make_unique<ConnectHandshake>(screen, *this))
{}

// Defined here because the header only forward-declares IpOrPinEntry, and unique_ptr needs the
// full type to delete it. Members go in reverse order, so the entry is destroyed before the
// handshake it was given.
ConnectScreen::~ConnectScreen() = default;

void ConnectScreen::setMainContent(QWidget* view)
{
    VorlixGlobal::setContentViewOf(VorlixGlobal::getOnlyWindow(), view);
}

QWidget* ConnectScreen::mainContent()
{
    return VorlixGlobal::contentViewOf(VorlixGlobal::getOnlyWindow());
}

void ConnectScreen::styleConnectButton(FlatButton* button)
{
    // Highlighting swaps the colours: blue text on white becomes white text on blue, while the
    // border stays blue.
    const QColor blue(2, 101, 145);
    button->setBorderNormalColor(blue);
    button->setBorderHighlightColor(blue);
    button->setBackgroundNormalColor(Qt::white);
    button->setBackgroundHighlightColor(blue);
    button->setTitleNormalColor(blue);
    button->setTitleHighlightColor(Qt::white);
}

void ConnectScreen::setUpEntry(TextFieldExpand* field, QLabel* emptyTip)
{
    entry_ = std::make_unique<IpOrPinEntry>(*handshake_, handshake_->screen(), field, emptyTip);
}

void ConnectScreen::observe(const char* name, std::function<void()> handler)
{
    // The wrapper drops the notification argument, so handlers must find their state elsewhere.
    // The token is kept as long as the screen lives.
    tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [handler = std::move(handler)](const Notification&) { handler(); }));
}

void ConnectScreen::showConnectTip(const std::string& cancelIdentifier)
{
    // The identifier decides which callback Cancel makes on this screen: "showDev_ByIpConnect"
    // comes back as showDev_cancelButtonClickOperator(true).
    ConnectTipWindowController::sharedConnectTipWindow()->showTip(
        Localized::text("ConnectTip_TipLabel"), Localized::text("CancelButton"),
        QString::fromStdString(cancelIdentifier), this);
}

void ConnectScreen::closeConnectTip()
{
    auto* tip = ConnectTipWindowController::sharedConnectTipWindow();
    if (tip->isVisible())
        tip->close();
}

void ConnectScreen::showPasswordWindow(const std::string& receiverName)
{
    auto* window = EnterPinWindowController::sharedEnterPinWindow();
    window->showWindow();
    WindowLevel::setLevel(window, WindowLevel::kFloating);
    window->setTitleText(Localized::text("EnterPin_TipTittle").arg(QString::fromStdString(receiverName)));
    window->setTmpEditVal(QString());
    // Set on each showing, so the shared window reports to the screen that opened it last. The
    // handler holds a bare pointer, so this screen must outlive it.
    window->setPasswordSentHandler([this] { handshake_->passwordSent(); });
}

bool ConnectScreen::isPasswordWindowVisible() const
{
    return EnterPinWindowController::sharedEnterPinWindow()->isVisible();
}

void ConnectScreen::showFailureWindow(const std::string& reEnterIdentifier, bool hideTitle)
{
    auto* window = PinOrIpFailWindowController::sharedPinOrIpFailWindow();
    window->setReEnterIdentifier(QString::fromStdString(reEnterIdentifier));
    window->showWindow();
    WindowLevel::setLevel(window, WindowLevel::kFloating);
    if (hideTitle)
        window->setTitleHidden(true);
}

void ConnectScreen::showTimeoutWindow()
{
    PinOrIpTimeoutWindowController::sharedPinOrIpTimeoutWindow()->showWindow();
}

bool ConnectScreen::isWarnWindowVisible() const
{
    return MasterControlWarnWindowController::sharedInteractionTipWindow()->isVisible();
}

void ConnectScreen::runWarnWindowModal(const QString& text, const std::string& identifier)
{
    auto* window = MasterControlWarnWindowController::sharedInteractionTipWindow();
    if (!window->isVisible()) {
        // Floating and modal from its first showing: no hiding and re-showing under the window manager.
        WindowLevel::setLevel(window, WindowLevel::kFloating);
        // Qt applies a changed modality only when a window is next shown, so it has to be set
        // while the window is still hidden.
        window->setWindowModality(Qt::ApplicationModal);
    }
    window->showMessage(text, Localized::text("ConfirmButton"), QString::fromStdString(identifier));
    window->runModal();
}

void ConnectScreen::clearEntryField()
{
    if (entry_)
        entry_->clearIpTextField();
}

std::string ConnectScreen::entryFieldText() const
{
    // Letters come back in upper case, so "ab12" is read as "AB12".
    return entry_ ? entry_->text().toUpper().toStdString() : std::string();
}

void ConnectScreen::hideEmptyInputTip()
{
    if (entry_)
        entry_->hideEmptyTip();
}

void ConnectScreen::searchView_buttonExpand_mouseDownOperator(QMouseEvent*)
{
    SettingsPopUpMenu::popUp(this, this);
}

void ConnectScreen::showView_buttonExpand_mouseDownOperator(QMouseEvent*)
{
    SettingsPopUpMenu::popUp(this, this);
}

void ConnectScreen::mousePressEvent(QMouseEvent* event)
{
    // Many clicks reveal the log folder, as the settings menu's log item does.
    static int clicks = 0;
    static qint64 last = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A press within the double-click interval of the previous one extends the run, and a slower
    // one restarts it at 1. The tenth quick press opens the log and resets the count. The statics
    // are shared by all instances, so the run is not kept per screen.
    clicks = (now - last) < QApplication::doubleClickInterval() ? clicks + 1 : 1;
    last = now;
    if (clicks > 9) {
        clicks = 0;
        logMenuItemAction();
    }
    // On the device-list screen the focus stays where it is while the connect tip is visible. The
    // ancestor test limits clearing to widgets inside this window.
    if (handshake_->screen() == ConnectHandshake::Screen::Search ||
        !ConnectTipWindowController::sharedConnectTipWindow()->isVisible()) {
        if (QWidget* focused = QApplication::focusWidget(); focused && window()->isAncestorOf(focused))
            focused->clearFocus();
    }
    // The base class ignores the press, which lets Qt offer it to the parent widget.
    QWidget::mousePressEvent(event);
}
