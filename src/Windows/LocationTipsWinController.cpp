/*
 * Prompts for location access with two buttons. Both close the window; the confirm button first
 * asks PermissionUtils to open the settings page. The window keeps no answer, so whoever shows it
 * has to check the permission again by itself.
 */
#include "Windows/LocationTipsWinController.h"

#include "Controls/FlatButton.h"
#include "Platform/Localized.h"
#include "Toolbox/PermissionUtils.h"
#include "Windows/SharedWindow.h"
#include "Windows/WhiteBackground.h"
#include "ui_LocationTipsWinController.h"

LocationTipsWinController* LocationTipsWinController::sharedLocationTipWindow()
{
    // The constructor is private; the lambda may call it because it is written inside a member
    // function.
    return sharedWindowInstance<LocationTipsWinController>([] { return new LocationTipsWinController(); });
}

LocationTipsWinController::LocationTipsWinController()
    : QWidget(nullptr, Qt::Dialog), ui(std::make_unique<Ui::LocationTipsWinController>())
{
    ui->setupUi(this);
    fillWindowBackground(this);
    ui->cancelBtn->setTitle(Localized::text("CancelButton_Invitate"));
    ui->confirmBtn->setTitle(Localized::text("GetPermission_Button_Setting"));
    ui->tipsLabel->setText(Localized::text("GetPermission_Title_LocationInfo"));
    connect(ui->cancelBtn, &QPushButton::clicked, this, [this] { cancelBtnClickAction(); });
    connect(ui->confirmBtn, &QPushButton::clicked, this, [this] { confirmBtnClickAction(); });
}

LocationTipsWinController::~LocationTipsWinController() = default;

// Serves for the first showing and for a prompt already open behind other windows, which is raised
// and asks for the focus.
void LocationTipsWinController::showWindow()
{
    show();
    raise();
    activateWindow();
}

QLabel* LocationTipsWinController::tipsLabel() const
{
    return ui->tipsLabel;
}

FlatButton* LocationTipsWinController::cancelBtn() const
{
    return ui->cancelBtn;
}

FlatButton* LocationTipsWinController::confirmBtn() const
{
    return ui->confirmBtn;
}

void LocationTipsWinController::cancelBtnClickAction()
{
    // Nothing is stored, so a cancelled prompt can be shown again.
    close();
}

void LocationTipsWinController::confirmBtnClickAction()
{
    // Passes the name of the user default, not the address itself. The window closes whatever
    // comes of the call.
    PermissionUtils::openSettingsUrl(kLocationSettingsUrlKey);
    close();
}
