/*
 * Shows one shared window during reconnecting and reports its Cancel press to a delegate. Callers
 * get the window from sharedReconnectingWindow(), set the delegate and the tip text, then call
 * showWindow(). Only the button reports back: closing the window in another way tells the delegate
 * nothing.
 */
#include "CastView/ReconnectingWindowController.h"

#include "CastView/ReconnectingWindowOperator.h"
#include "Controls/FlatButton.h"
#include "Windows/SharedWindow.h"
#include "Windows/WhiteBackground.h"
#include "Windows/WindowLevel.h"
#include "ui_ReconnectingWindowController.h"

ReconnectingWindowController* ReconnectingWindowController::sharedReconnectingWindow()
{
    return sharedWindowInstance<ReconnectingWindowController>(
        [] { return new ReconnectingWindowController; });
}

ReconnectingWindowController::ReconnectingWindowController()
    : QWidget(nullptr, Qt::Window), ui(std::make_unique<Ui::ReconnectingWindowController>())
{
    ui->setupUi(this);
    fillWindowBackground(this);
    connect(ui->reconnecting_cancelButton, &QPushButton::clicked, this,
            &ReconnectingWindowController::reconnecting_cancelButtonClickAction);
}

// Defined here because unique_ptr needs the complete Ui type to delete it, and the header only
// declares that type.
ReconnectingWindowController::~ReconnectingWindowController() = default;

void ReconnectingWindowController::showWindow()
{
    // Placed only when hidden, so a repeated call does not move a window that is already on
    // screen.
    if (!isVisible())
        WindowLevel::placeOverMainWindow(this);
    show();
    raise();
}

QLabel* ReconnectingWindowController::reconnecting_tipContext() const
{
    return ui->reconnecting_tipContext;
}

FlatButton* ReconnectingWindowController::reconnecting_cancelButton() const
{
    return ui->reconnecting_cancelButton;
}

void ReconnectingWindowController::setReconnectingWindowDelegate(ReconnectingWindowOperator* delegate)
{
    delegate_ = delegate;
    auto* object = dynamic_cast<QObject*>(delegate);
    delegateIsObject_ = object != nullptr;
    delegateObject_ = object;
}

// A destroyed QObject delegate yields nullptr; any other kind must be cleared by its owner before
// it goes.
ReconnectingWindowOperator* ReconnectingWindowController::reconnectingWindowDelegate() const
{
    if (delegateIsObject_ && !delegateObject_)
        return nullptr;
    return delegate_;
}

void ReconnectingWindowController::reconnecting_cancelButtonClickAction()
{
    close();
    if (ReconnectingWindowOperator* delegate = reconnectingWindowDelegate())
        delegate->reconnecting_cancelButtonClick();
}
