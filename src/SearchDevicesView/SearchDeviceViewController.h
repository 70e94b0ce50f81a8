#pragma once

#include "Discovery/ConnectScreen.h"

#include <memory>

namespace Ui {
class SearchDeviceViewController;
}
class QLabel;
class TextFieldExpand;

// Shown while no receiver is listed: the searching animation, the network, and the same
// address-or-PIN entry as the device list. Runs no discovery of its own.
class SearchDeviceViewController : public ConnectScreen
{
    Q_OBJECT
public:
    explicit SearchDeviceViewController(QWidget* parent = nullptr);
    ~SearchDeviceViewController() override;

    // The looks the device list sets. withEntry: the entry field, its line and arrow follow the look.
    void setWifiLook(bool withEntry);
    void setNoWifiLook(bool withEntry);
    void setNetworkLabel();
    bool entryVisible() const;
    QLabel* netTipTitle() const;

    // ConnectHandshakeUi: an accepted receiver goes to the device list's accept.
    void acceptReceiver(bool byTypedAddress) override;
    // ConnectTipOperator.
    void searchDev_cancelButtonClickOperator(bool byAddress) override;
    // TextFieldExpandOperator.
    void search_becomeFirstResponderOperator() override;
    void search_resignFirstResponderOperator() override;
    void search_TextFieldMouseDownOperator(QMouseEvent* event) override;
    void search_EnterKeyIsUpOperator(int keyCode) override;
    void ipOrPinButtonClickAction();

private:
    void searchDevice_initValue();
    void searchDevice_initViewLabel();
    void searchDevice_initListen();

    std::unique_ptr<Ui::SearchDeviceViewController> ui;
};
