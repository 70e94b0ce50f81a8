/*
 * Shows one reusable window that leads the user to a system settings pane. Getters hand out its
 * labels and buttons for callers to fill, and the open button carries an identifier as a Qt
 * property. A click on that button reads the identifier back, opens the matching pane through
 * PermissionUtils and closes the window; the other button only closes it. The identifier stays
 * from one showing to the next, so set it before showing the window for a different permission.
 */
#include "Toolbox/GetPermissionWindowController.h"

#include "Platform/Localized.h"
#include "Toolbox/PermissionUtils.h"
#include "ui_GetPermissionWindowController.h"

#include <QPushButton>

namespace {
const char* kIdentifierProperty = "identifier";
}

GetPermissionWindowController* GetPermissionWindowController::sharedGetPermissionWindow()
{
    // Lives for the process; Qt objects belong to the main thread, where this is called.
    static GetPermissionWindowController* instance = new GetPermissionWindowController();
    return instance;
}

GetPermissionWindowController::GetPermissionWindowController()
    : QWidget(nullptr, Qt::Window), ui_(std::make_unique<Ui::GetPermissionWindowController>())
{
    ui_->setupUi(this);
    // Closing must hide the window and not delete it, or the shared static pointer would dangle
    // for the next caller.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    ui_->getPermission_openButton->setText(Localized::text("GetPermission_OpenButtonTitle"));
    ui_->getPermission_closeButton->setText(Localized::text("CancelButton_Invitate"));
    connect(ui_->getPermission_openButton, &QPushButton::clicked, this,
            &GetPermissionWindowController::getPermission_openButtonClickAction);
    connect(ui_->getPermission_closeButton, &QPushButton::clicked, this,
            &GetPermissionWindowController::getPermission_denyButtonClickAction);
}

GetPermissionWindowController::~GetPermissionWindowController() = default;

QLabel* GetPermissionWindowController::getPermission_imageView() const
{
    return ui_->getPermission_imageView;
}

QLabel* GetPermissionWindowController::getPermission_title() const
{
    return ui_->getPermission_title;
}

QLabel* GetPermissionWindowController::getPermission_text() const
{
    return ui_->getPermission_text;
}

QPushButton* GetPermissionWindowController::getPermission_openButton() const
{
    return ui_->getPermission_openButton;
}

QPushButton* GetPermissionWindowController::getPermission_closeButton() const
{
    return ui_->getPermission_closeButton;
}

void GetPermissionWindowController::setOpenButtonIdentifier(const QString& identifier)
{
    ui_->getPermission_openButton->setProperty(kIdentifierProperty, identifier);
}

QString GetPermissionWindowController::openButtonIdentifier() const
{
    return ui_->getPermission_openButton->property(kIdentifierProperty).toString();
}

void GetPermissionWindowController::showFloating()
{
    // Changing a window flag hides a visible window, so show() has to come after it.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    raise();
}

void GetPermissionWindowController::getPermission_openButtonClickAction()
{
    // An unset or unknown identifier matches neither branch: no pane opens, but the window still
    // closes.
    const QString identifier = openButtonIdentifier();
    if (identifier == QLatin1String("getPermission_remoteControl"))
        PermissionUtils::openSettingsUrl(PermissionUtils::kAccessibilityUrlKey);
    else if (identifier == QLatin1String("getPermission_captureScreen"))
        PermissionUtils::openSettingsUrl(PermissionUtils::kScreenCaptureUrlKey);
    close();
}

void GetPermissionWindowController::getPermission_denyButtonClickAction()
{
    close();
}
