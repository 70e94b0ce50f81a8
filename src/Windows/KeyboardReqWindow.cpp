/*
 * Asks the user to open the keyboard settings and remembers the check box. Both buttons end in
 * close(), but only the open button stores the choice, so a box ticked before Cancel has no
 * effect.
 */
#include "Windows/KeyboardReqWindow.h"

#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "Toolbox/PermissionUtils.h"
#include "Windows/WhiteBackground.h"
#include "ui_KeyboardReqWindow.h"

#include <QApplication>

KeyboardReqWindow::KeyboardReqWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog), ui(std::make_unique<Ui::KeyboardReqWindow>())
{
    ui->setupUi(this);
    // Closing deletes the window, so it must be created with new, and no pointer to it or its
    // widgets may be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    initView();
}

KeyboardReqWindow::~KeyboardReqWindow() = default;

void KeyboardReqWindow::initView()
{
    fillWindowBackground(this, QApplication::palette().color(QPalette::Button));
    ui->tvContent->setText(Localized::text("KdbTipContent"));
    ui->cbShow->setText(Localized::text("KdbTipNeverShow"));
    ui->btnOpen->setText(Localized::text("ConfirmButton"));
    ui->btnClose->setText(Localized::text("CancelButton"));
    // This is a plain QWidget, not a QDialog, so Enter goes to the focused widget. Focus brings
    // the key here, and being the default makes the button treat Enter as a click.
    ui->btnOpen->setDefault(true);
    ui->btnOpen->setFocus();
    connect(ui->btnOpen, &QPushButton::clicked, this, [this] { openSys(); });
    connect(ui->btnClose, &QPushButton::clicked, this, [this] { closeWin(); });
}

QLabel* KeyboardReqWindow::tvContent() const
{
    return ui->tvContent;
}

QCheckBox* KeyboardReqWindow::cbShow() const
{
    return ui->cbShow;
}

QPushButton* KeyboardReqWindow::btnOpen() const
{
    return ui->btnOpen;
}

QPushButton* KeyboardReqWindow::btnClose() const
{
    return ui->btnClose;
}

void KeyboardReqWindow::closeWin()
{
    close();
}

void KeyboardReqWindow::openSys()
{
    // An unticked box is stored as well: 0 overwrites a 1 from an earlier time.
    const int state = ui->cbShow->isChecked() ? 1 : 0;
    VLOG_CONSOLE("cbshow state={}", state);
    UserDefaults::standard().setInteger("vxShowKbodTip", state);
    PermissionUtils::openKeyBoardSetting();
    close();
}
