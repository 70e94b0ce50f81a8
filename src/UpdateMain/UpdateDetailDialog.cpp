/*
 * Shows the notes of an offered update and turns the user's choice into a notification or a stored
 * time. The origin given to showWindow decides which, so it has to be set before a button is
 * pressed.
 */
#include "UpdateMain/UpdateDetailDialog.h"

#include "Platform/BundleInfo.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "ui_UpdateDetailDialog.h"

#include <QDateTime>

UpdateDetailDialog::UpdateDetailDialog(QWidget* parent)
    : QDialog(parent), now([] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }),
      ui_(std::make_unique<Ui::UpdateDetailDialog>())
{
    // The widgets exist only after setupUi, so the connections and windowDidLoad must follow it.
    ui_->setupUi(this);
    connect(ui_->updateBtn, &QPushButton::clicked, this, [this] { updateNow(); });
    connect(ui_->cancelBtn, &QPushButton::clicked, this, [this] { closeDialog(); });
    windowDidLoad();
}

UpdateDetailDialog::~UpdateDetailDialog() = default;

void UpdateDetailDialog::windowDidLoad()
{
    initView();
    // Changing a window flag hides a visible window in Qt, so this belongs before the first
    // show().
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void UpdateDetailDialog::initView()
{
    setWindowTitle(QString::fromStdString(BundleInfo::main().name));
    ui_->updateTitle->setText(Localized::text("Update_Available"));
    ui_->updateDTitle->setText(Localized::text("Update_Detail"));
    ui_->updateBtn->setText(Localized::text("Update_Now"));
    ui_->cancelBtn->setText(Localized::text("Update_Cancel"));
}

void UpdateDetailDialog::showWindow(int number)
{
    show();
    raise();
    activateWindow();
    fromType_ = number;
}

void UpdateDetailDialog::updateNow()
{
    // An origin other than 0 or 1 posts nothing, but the dialog still closes.
    if (fromType_ == 0)
        NotificationCenter::defaultCenter().post("app_VorlixStartUpdate");
    else if (fromType_ == 1)
        NotificationCenter::defaultCenter().post("VorlixStartUpdate");
    close();
}

void UpdateDetailDialog::closeDialog()
{
    // Closing by the window frame does not come through here and stores no time.
    close();
    if (fromType_ == 0)
        UserDefaults::standard().setDouble("ReqUpdateTimeRemain", now());
}

QLabel* UpdateDetailDialog::updateTitle() const
{
    return ui_->updateTitle;
}
QLabel* UpdateDetailDialog::updateDTitle() const
{
    return ui_->updateDTitle;
}
QLabel* UpdateDetailDialog::updateDetails() const
{
    return ui_->updateDetails;
}
QPushButton* UpdateDetailDialog::updateBtn() const
{
    return ui_->updateBtn;
}
QPushButton* UpdateDetailDialog::cancelBtn() const
{
    return ui_->cancelBtn;
}
