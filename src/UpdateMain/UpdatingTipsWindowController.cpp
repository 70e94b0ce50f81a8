/*
 * Keeps one small always-on-top window whose progress bar serves as a busy sign. Callers fetch the
 * shared instance, show it themselves and switch the bar with startAnimation and stopAnimation,
 * which do not change the window's visibility.
 */
#include "UpdateMain/UpdatingTipsWindowController.h"

#include "Platform/Localized.h"
#include "ui_UpdatingTipsWindowController.h"

UpdatingTipsWindowController* UpdatingTipsWindowController::sharedUpdatingTipsWindow()
{
    // Made once, on the first call (function-local statics are thread-safe); lives for the process.
    static UpdatingTipsWindowController* instance = new UpdatingTipsWindowController();
    return instance;
}

UpdatingTipsWindowController::UpdatingTipsWindowController()
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint),
      ui_(std::make_unique<Ui::UpdatingTipsWindowController>())
{
    ui_->setupUi(this);
    windowDidLoad();
}

UpdatingTipsWindowController::~UpdatingTipsWindowController() = default;

void UpdatingTipsWindowController::windowDidLoad()
{
    // A plain QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    ui_->updatingTips_tipsLabel->setText(Localized::text("Update_UpdatingTips"));
    stopAnimation();
}

void UpdatingTipsWindowController::startAnimation()
{
    // A range of 0..0 makes the bar a busy indicator.
    ui_->updatingTips_tipsCircularIndicator->setRange(0, 0);
}

void UpdatingTipsWindowController::stopAnimation()
{
    // A real range ends the busy state, and value 0 leaves the bar empty.
    ui_->updatingTips_tipsCircularIndicator->setRange(0, 1);
    ui_->updatingTips_tipsCircularIndicator->setValue(0);
}

QLabel* UpdatingTipsWindowController::updatingTips_tipsLabel() const
{
    return ui_->updatingTips_tipsLabel;
}
QProgressBar* UpdatingTipsWindowController::updatingTips_tipsCircularIndicator() const
{
    return ui_->updatingTips_tipsCircularIndicator;
}
