#pragma once

#include "Platform/NotificationCenter.h"

#include <QString>
#include <QWidget>
#include <memory>

class ConnectTipOperator;
namespace Ui {
class ConnectTipWindowController;
}

// The connecting tip: a spinner and a Cancel button whose identifier says which screen
// and which kind of attempt opened it.
class ConnectTipWindowController : public QWidget
{
    Q_OBJECT
public:
    static ConnectTipWindowController* sharedConnectTipWindow();

    // Shows the tip at the floating level with the texts, spinner running.
    void showTip(const QString& label, const QString& cancelTitle, const QString& cancelIdentifier,
                 ConnectTipOperator* delegate);
    void setConnectTipDelegate(ConnectTipOperator* delegate) { connectTipDelegate_ = delegate; }
    QString cancelIdentifier() const;
    QString tipLabelText() const;
    void connectTip_cancelButtonClickAction();

private:
    ConnectTipWindowController();
    ~ConnectTipWindowController() override;
    void windowDidLoad();
    void afterCloseWindowPack();

    std::unique_ptr<Ui::ConnectTipWindowController> ui;
    ConnectTipOperator* connectTipDelegate_ = nullptr;
    NotificationCenter::Token closeToken_;
    bool loaded_ = false;
};
