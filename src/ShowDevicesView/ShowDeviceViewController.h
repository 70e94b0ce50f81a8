#pragma once

#include "Discovery/ConnectScreen.h"
#include "Discovery/HistoryDeviceViewController.h"
#include "ShowDevicesView/DeviceListModel.h"
#include "ShowDevicesView/SessionScreen.h"

#include <QPointer>
#include <memory>

class DevicesManager;
class SearchDeviceViewController;
class Timer;
namespace Ui {
class ShowDeviceViewController;
}

// The device list, hub of discovery and connection: runs discovery, lists what answers,
// connects, decides which screen the main window shows while no session runs, follows
// network changes and hears the session's end.
class ShowDeviceViewController : public ConnectScreen,
                                 public HistoryDeviceOperator,
                                 public ConnectSucceedOperator
{
    Q_OBJECT
public:
    // The search screen is handed over at start-up; it lives for the run like this screen.
    explicit ShowDeviceViewController(SearchDeviceViewController* searchScreen, QWidget* parent = nullptr);
    ~ShowDeviceViewController() override;

    // The session subsystem makes the connected-session screen through this.
    static void setSessionScreenFactory(SessionScreenFactory factory);

    void startSearchDevices();
    void stopDeviceSearch();
    void compareDeviceList();
    void handleReply(std::shared_ptr<Device> device);
    void judgeDeviceListIsEmpty();
    void theLastDeviceIsClose();
    void oneDeviceAutoConnect();
    void ssidDidChangeForWiFiInterfaceWithName(const std::string& interfaceName);
    void showDevice_connectButtonClickAction(int row);
    void showDevice_historyListAboveButtonClickAction();
    void showDevice_listRefreshButtonClickAction();
    void backToShowDeviceView();
    void setNetworkLabel();

    // ConnectSucceedOperator: the session ended.
    void disConnectOperator() override;
    // HistoryDeviceOperator: Connect on the history page.
    void connectOperator(std::shared_ptr<Device> device, DevicesManager* deviceManager) override;
    // ConnectHandshakeUi.
    std::shared_ptr<Device> listedDevice(const std::string& address) override;
    void acceptReceiver(bool byTypedAddress) override;
    void resetOtherScreenSocketFlag() override;
    // ConnectTipOperator.
    void showDev_cancelButtonClickOperator(bool byAddress) override;
    // TextFieldExpandOperator.
    void show_becomeFirstResponderOperator() override;
    void show_resignFirstResponderOperator() override;
    void show_TextFieldMouseDownOperator(QMouseEvent* event) override;
    void show_EnterKeyIsUpOperator(int keyCode) override;
    void showDevice_ipOrPinButtonClickAction();

    const DeviceListModel& model() const { return model_; }
    SearchDeviceViewController* searchScreen() const { return searchDeviceViewController_; }
    HistoryDeviceViewController* historyScreen() const { return historyDeviceViewController_; }
    SessionScreen* sessionScreen() const { return connectSucceedViewController_.get(); }
    bool searchRunning() const { return searching_; }
    int tableRowCount() const;

private:
    void showDevice_initViewLabel();
    void showDevice_initValue();
    void showDevice_addListen();
    void reloadTable();
    void startDeviceTimer();
    void stopDeviceTimer();
    bool sessionScreenShowing() const;
    void endShowingSession();
    // Puts a view in the main window; the history page's own discovery ends when it leaves.
    void setContent(QWidget* view, const char* logLine);
    void showSearchScreen(const char* logLine);

    std::unique_ptr<Ui::ShowDeviceViewController> ui;
    SearchDeviceViewController* searchDeviceViewController_;
    DeviceListModel model_;
    DevicesManager* deviceManager_ = nullptr;
    std::unique_ptr<Timer> updateDeviceListTimer_;
    bool isSelectingDev_ = false;
    bool searching_ = false;
    std::unique_ptr<SessionScreen> connectSucceedViewController_;
    // Made anew at each opening; the main window may own it while it is the content.
    QPointer<HistoryDeviceViewController> historyDeviceViewController_;
    DevicesManager* historyPageManager_ = nullptr;
    std::string lastNetworkName_;
    bool lastConnected_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
