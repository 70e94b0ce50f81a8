#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class FlatButton;
namespace Ui {
class LocationTipsWinController;
}

// The prompt to allow location access. Its settings address is the user default
// kLocationSettingsUrlKey (empty by default: Linux desktops have no such pane).
class LocationTipsWinController : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char* kLocationSettingsUrlKey = "VorlixSettingsUrlLocationServices";

    static LocationTipsWinController* sharedLocationTipWindow();

    void showWindow();
    QLabel* tipsLabel() const;
    FlatButton* cancelBtn() const;
    FlatButton* confirmBtn() const;
    void cancelBtnClickAction();
    void confirmBtnClickAction();

private:
    LocationTipsWinController();
    ~LocationTipsWinController() override;
    std::unique_ptr<Ui::LocationTipsWinController> ui;
};
