#pragma once

#include <QString>
#include <QWidget>
#include <memory>

namespace Ui {
class GetPermissionWindowController;
}
class QLabel;
class QPushButton;

// The shared window that sends the user to a permission's settings pane. The open button's
// identifier picks the pane: "getPermission_remoteControl" or "getPermission_captureScreen".
class GetPermissionWindowController : public QWidget
{
    Q_OBJECT

public:
    // The single instance (main thread), made on first use; closing only hides it.
    static GetPermissionWindowController* sharedGetPermissionWindow();
    ~GetPermissionWindowController() override;

    QLabel* getPermission_imageView() const;
    QLabel* getPermission_title() const; // plain text
    QLabel* getPermission_text() const;  // plain text
    QPushButton* getPermission_openButton() const;
    QPushButton* getPermission_closeButton() const;

    void setOpenButtonIdentifier(const QString& identifier);
    QString openButtonIdentifier() const;
    // Level 3: above the main window.
    void showFloating();

public slots:
    void getPermission_openButtonClickAction();
    void getPermission_denyButtonClickAction();

private:
    GetPermissionWindowController();
    std::unique_ptr<Ui::GetPermissionWindowController> ui_;
};
