/*
 * Runs the connecting tip and routes its Cancel button to the screen that opened it. showTip()
 * does the one-time set-up, then stores the texts, the Cancel identifier and the delegate. Cancel
 * compares that identifier with four known strings to pick the delegate's method and argument,
 * then closes the window. The window-close notification is passed on as two posts, one for each
 * screen's prefix.
 */
#include "Discovery/ConnectTipWindowController.h"

#include "Discovery/ConnectTipOperator.h"
#include "Platform/Log.h"
#include "Windows/SharedWindow.h"
#include "Windows/WhiteBackground.h"
#include "Windows/WindowCloseWatcher.h"
#include "Windows/WindowLevel.h"
#include "ui_ConnectTipWindowController.h"

ConnectTipWindowController* ConnectTipWindowController::sharedConnectTipWindow()
{
    return sharedWindowInstance<ConnectTipWindowController>([] { return new ConnectTipWindowController(); });
}

ConnectTipWindowController::ConnectTipWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::ConnectTipWindowController>())
{
    ui->setupUi(this);
    // Plain text makes any markup in the label appear literally.
    ui->connectTip_tipLabel->setTextFormat(Qt::PlainText);
    connect(ui->connectTip_cancelButton, &QPushButton::clicked, this,
            [this] { connectTip_cancelButtonClickAction(); });
}

ConnectTipWindowController::~ConnectTipWindowController() = default;

void ConnectTipWindowController::windowDidLoad()
{
    // showTip() comes through here each time, so the flag keeps the background and observer set-up
    // to the first showing.
    if (loaded_)
        return;
    loaded_ = true;
    fillWindowBackground(this);
    WindowCloseWatcher::install();
    closeToken_ = NotificationCenter::defaultCenter().addObserver(
        WindowCloseWatcher::kWindowWillClose, nullptr,
        [this](const Notification&) { afterCloseWindowPack(); });
}

void ConnectTipWindowController::showTip(const QString& label, const QString& cancelTitle,
                                         const QString& cancelIdentifier, ConnectTipOperator* delegate)
{
    windowDidLoad();
    // Placed only when hidden, so a repeated showTip() leaves a visible tip where the user moved
    // it.
    if (!isVisible())
        WindowLevel::placeOverMainWindow(this);
    show();
    raise();
    WindowLevel::setLevel(this, WindowLevel::kFloating);
    ui->connectTip_tipLabel->setText(label);
    ui->connectTip_cancelButton->setTitle(cancelTitle);
    ui->connectTip_cancelButton->setIdentifier(cancelIdentifier);
    ui->connectTip_tipCircularIndicator->setRange(0, 0); // spinning
    // The latest caller replaces the earlier one. The pointer is not owned, so the delegate must
    // outlive its use here or be cleared through setConnectTipDelegate().
    connectTipDelegate_ = delegate;
}

QString ConnectTipWindowController::cancelIdentifier() const
{
    return ui->connectTip_cancelButton->identifier();
}

QString ConnectTipWindowController::tipLabelText() const
{
    return ui->connectTip_tipLabel->text();
}

void ConnectTipWindowController::connectTip_cancelButtonClickAction()
{
    // Taken as a copy before the delegate runs, so a change to the button during the callback
    // cannot affect the choice. An unknown identifier calls nothing, yet the tip still closes.
    const QString id = cancelIdentifier();
    if (connectTipDelegate_) {
        if (id == "showDev_ByIpConnect")
            connectTipDelegate_->showDev_cancelButtonClickOperator(true);
        else if (id == "showDev_ByPinConnect")
            connectTipDelegate_->showDev_cancelButtonClickOperator(false);
        else if (id == "searchDev_ByIpConnect")
            connectTipDelegate_->searchDev_cancelButtonClickOperator(true);
        else if (id == "searchDev_ByPinConnect")
            connectTipDelegate_->searchDev_cancelButtonClickOperator(false);
    }
    close();
}

void ConnectTipWindowController::afterCloseWindowPack()
{
    VLOG_INFO("connect tipWindow close~~~~~~~~~~~~");
    NotificationCenter::defaultCenter().post("showDev_connectTipWindowIsClose");
    NotificationCenter::defaultCenter().post("searchDev_connectTipWindowIsClose");
}
