#pragma once

#include "Others/TextFieldExpand/TextFieldExpandOperator.h"
#include "Platform/NotificationCenter.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class PinFormatter;
namespace Ui {
class EnterPinWindowController;
}

// The password prompt of the connect flow: sends the typed password to the receiver.
// What was typed lives only in this window and is cleared with its field and on every close.
class EnterPinWindowController : public QWidget, public TextFieldExpandOperator
{
    Q_OBJECT
public:
    static EnterPinWindowController* sharedEnterPinWindow();

    void showWindow();
    void setTitleText(const QString& title);
    QString titleText() const;
    void setTmpEditVal(const QString& value);
    // Called once the typed password has gone out (the opener times the answer).
    void setPasswordSentHandler(std::function<void()> handler) { passwordSent_ = std::move(handler); }
    QString tmpEditVal() const { return tmpEditVal_; }
    bool isEmptyTipShown() const;

    void enterPin_confirmButtonClickAction();
    void enterPin_cancelButtonClickAction();
    void enterPin_EnterKeyIsUpOperator(int keyCode) override;
    // For tests and the screens: the password field.
    class TextFieldExpand* pinTextField() const;

private:
    EnterPinWindowController();
    ~EnterPinWindowController() override;
    void windowDidLoad();
    void controlTextDidChange(const QString& text);
    void afterCloseWindowPack();

    std::unique_ptr<Ui::EnterPinWindowController> ui;
    PinFormatter* pinFormatter_ = nullptr;
    QString tmpEditVal_;
    std::function<void()> passwordSent_;
    NotificationCenter::Token closeToken_;
    bool loaded_ = false;
};
