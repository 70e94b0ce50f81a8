/*
 * Shows a label and an indicator while a log is being fetched. Showing the window and animating it
 * are separate: showWindow does not start the indicator, so the caller pairs startAnimation with
 * stopAnimation itself.
 */
#include "Windows/GetingLogsWindowController.h"

#include "Platform/Localized.h"
#include "Windows/SharedWindow.h"
#include "Windows/WhiteBackground.h"
#include "ui_GetingLogsWindowController.h"

GetingLogsWindowController* GetingLogsWindowController::sharedGetingLogsWindow()
{
    return sharedWindowInstance<GetingLogsWindowController>([] { return new GetingLogsWindowController(); });
}

GetingLogsWindowController::GetingLogsWindowController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::GetingLogsWindowController>())
{
    ui->setupUi(this);
    fillWindowBackground(this);
    ui->getingLogs_tipsLabel->setText(Localized::text("VorlixMenuItem_GetingLogs"));
    // Gives the indicator its idle range, whatever range the form file set.
    stopAnimation();
}

GetingLogsWindowController::~GetingLogsWindowController() = default;

void GetingLogsWindowController::showWindow()
{
    show();
    raise();
}

QLabel* GetingLogsWindowController::getingLogs_tipsLabel() const
{
    return ui->getingLogs_tipsLabel;
}

QProgressBar* GetingLogsWindowController::getingLogs_tipsCircularIndicator() const
{
    return ui->getingLogs_tipsCircularIndicator;
}

void GetingLogsWindowController::startAnimation()
{
    m_animating = true;
    // With minimum and maximum both 0, QProgressBar shows a moving busy display instead of a
    // percentage.
    ui->getingLogs_tipsCircularIndicator->setRange(0, 0);
}

void GetingLogsWindowController::stopAnimation()
{
    m_animating = false;
    // A real range ends the busy display, and value 0 out of 1 leaves the bar empty.
    ui->getingLogs_tipsCircularIndicator->setRange(0, 1);
    ui->getingLogs_tipsCircularIndicator->setValue(0);
}
