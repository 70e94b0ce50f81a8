/*
 * Offers one parentless dialog that callers reuse: they set its label and button through the
 * accessors and then call showWindow. A click only closes it, so the same widget, with whatever
 * texts it last had, serves the next caller.
 */
#include "Windows/OtherTipWindowController.h"

#include "Windows/SharedWindow.h"
#include "Windows/WhiteBackground.h"
#include "Windows/WindowLevel.h"
#include "ui_OtherTipWindowController.h"

OtherTipWindowController* OtherTipWindowController::sharedOtherTipWindow()
{
    return sharedWindowInstance<OtherTipWindowController>([] { return new OtherTipWindowController(); });
}

OtherTipWindowController::OtherTipWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::OtherTipWindowController>())
{
    ui->setupUi(this);
    fillWindowBackground(this);
    connect(ui->otherTipWindow_button, &QPushButton::clicked, this,
            [this] { otherTipWindow_buttonClickAction(); });
}

OtherTipWindowController::~OtherTipWindowController() = default;

void OtherTipWindowController::showWindow()
{
    // Only a hidden window is placed, so one already on screen stays where the user moved it.
    if (!isVisible())
        WindowLevel::placeOverMainWindow(this);
    show();
    raise();
    activateWindow();
}

QLabel* OtherTipWindowController::otherTipWindow_textLabel() const
{
    return ui->otherTipWindow_textLabel;
}

FlatButton* OtherTipWindowController::otherTipWindow_button() const
{
    return ui->otherTipWindow_button;
}

void OtherTipWindowController::otherTipWindow_buttonClickAction()
{
    close();
}
