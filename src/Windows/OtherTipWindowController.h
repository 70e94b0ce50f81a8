#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class FlatButton;
namespace Ui {
class OtherTipWindowController;
}

// The one-button message window of the About window's update check; its button only closes it.
class OtherTipWindowController : public QWidget
{
    Q_OBJECT
public:
    static OtherTipWindowController* sharedOtherTipWindow();

    void showWindow();
    QLabel* otherTipWindow_textLabel() const;
    FlatButton* otherTipWindow_button() const;
    void otherTipWindow_buttonClickAction();

private:
    OtherTipWindowController();
    ~OtherTipWindowController() override;
    std::unique_ptr<Ui::OtherTipWindowController> ui;
};
