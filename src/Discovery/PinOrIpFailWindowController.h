#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class EnterPinWindowController;
class QZCustomBtn;
namespace Ui {
class PinOrIpFailWindowController;
}

// A typed address or PIN led nowhere, or the password was wrong. The re-enter button's
// identifier says which: "ipOrPinConnect" or "pinCheckFail".
class PinOrIpFailWindowController : public QWidget
{
    Q_OBJECT
public:
    static PinOrIpFailWindowController* sharedPinOrIpFailWindow();

    void showWindow();
    void setReEnterIdentifier(const QString& identifier) { reEnterIdentifier_ = identifier; }
    QString reEnterIdentifier() const { return reEnterIdentifier_; }
    void setTitleHidden(bool hidden);
    QZCustomBtn* pinOripFail_reEnterButton() const;
    Q_INVOKABLE void reEnterButtonClickAction();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    PinOrIpFailWindowController();
    ~PinOrIpFailWindowController() override;

    std::unique_ptr<Ui::PinOrIpFailWindowController> ui;
    EnterPinWindowController* enterPinWindowController_ = nullptr;
    QString reEnterIdentifier_;
};
