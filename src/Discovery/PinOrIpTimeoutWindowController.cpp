/*
 * Shows a one-button notice that closes on confirmation and changes no connection state. One
 * shared window is filled with its localized texts on construction and reused by each showWindow
 * call.
 */
#include "Discovery/PinOrIpTimeoutWindowController.h"

#include "Platform/Localized.h"
#include "Windows/SharedWindow.h"
#include "Windows/WhiteBackground.h"
#include "Windows/WindowLevel.h"
#include "ui_PinOrIpTimeoutWindowController.h"

PinOrIpTimeoutWindowController* PinOrIpTimeoutWindowController::sharedPinOrIpTimeoutWindow()
{
    return sharedWindowInstance<PinOrIpTimeoutWindowController>(
        [] { return new PinOrIpTimeoutWindowController(); });
}

PinOrIpTimeoutWindowController::PinOrIpTimeoutWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::PinOrIpTimeoutWindowController>())
{
    ui->setupUi(this);
    fillWindowBackground(this);
    ui->pinOrIpTimeout_multiText->setTextFormat(Qt::PlainText);
    ui->pinOrIpTimeout_multiText->setText(Localized::text("PinOrIpTimeout_MultiText"));
    ui->pinOrIpTimeout_button->setTitle(Localized::text("ConfirmButton"));
    // With this as the context object, the connection ends with the window.
    connect(ui->pinOrIpTimeout_button, &QPushButton::clicked, this,
            [this] { pinOrIpTimeout_buttonClickAction(); });
}

// The Ui type is complete only here, as the unique_ptr's deletion requires.
PinOrIpTimeoutWindowController::~PinOrIpTimeoutWindowController() = default;

void PinOrIpTimeoutWindowController::showWindow()
{
    // A window already on screen keeps its position and is only raised and activated.
    if (!isVisible())
        WindowLevel::placeOverMainWindow(this);
    show();
    raise();
    activateWindow();
}

void PinOrIpTimeoutWindowController::pinOrIpTimeout_buttonClickAction()
{
    close();
}
