#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class PinOrIpTimeoutWindowController;
}

// Told when the control connection to a receiver could not even be started.
class PinOrIpTimeoutWindowController : public QWidget
{
    Q_OBJECT
public:
    static PinOrIpTimeoutWindowController* sharedPinOrIpTimeoutWindow();
    void showWindow();
    void pinOrIpTimeout_buttonClickAction();

private:
    PinOrIpTimeoutWindowController();
    ~PinOrIpTimeoutWindowController() override;
    std::unique_ptr<Ui::PinOrIpTimeoutWindowController> ui;
};
