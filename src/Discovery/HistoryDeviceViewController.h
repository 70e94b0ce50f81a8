#pragma once

#include "Platform/NotificationCenter.h"
#include "ShowDevicesView/DeviceListModel.h"
#include "Toolbox/HistoryDeviceList.h"

#include <QWidget>
#include <memory>
#include <vector>

class DevicesManager;
class Device;
class Timer;
namespace Ui {
class HistoryDeviceViewController;
}

class HistoryDeviceOperator
{
public:
    virtual ~HistoryDeviceOperator() = default;
    virtual void connectOperator(std::shared_ptr<Device> device, DevicesManager* deviceManager) = 0;
};

// The receivers a session was held with that are not online now, above a live list of
// what a discovery of this page's own finds, each with a Connect button.
class HistoryDeviceViewController : public QWidget
{
    Q_OBJECT
public:
    explicit HistoryDeviceViewController(QWidget* parent = nullptr);
    ~HistoryDeviceViewController() override;

    void setHistoryDeviceDelegate(HistoryDeviceOperator* delegate) { historyDeviceDelegate_ = delegate; }
    void startSearchDevices();
    void stopDeviceSearch();
    bool searching() const;
    void compareDeviceList();
    // One discovery reply (the page's own manager delivers them here).
    void addReply(std::shared_ptr<Device> device);
    void historyDevice_connectButtonClickAction(int row);
    void historyDevice_historyListAboveButtonClickAction();
    void historyDevice_listRefreshButtonClickAction();

    // The history part: stored receivers not online now, newest first; the table shows the
    // newest five of them with the newest last.
    void reloadHistory();
    // History rows are 60.5 points: whole pixels of 61 and 60 in turn, so that row n starts at
    // round(n * 60.5).
    static constexpr double kHistoryRowHeight = 60.5;
    static int historyRowHeight(int row);
    static std::vector<HistoryDeviceList> offlineRecords(const std::vector<HistoryDeviceList>& newestFirst,
                                                         const std::vector<DeviceInformation>& liveRows);
    static std::vector<HistoryDeviceList> historyRows(const std::vector<HistoryDeviceList>& offline);

    const DeviceListModel& model() const { return model_; }
    DevicesManager* deviceManager() const { return deviceManager_.get(); }
    int historyRowCount() const;
    int liveRowCount() const;

private:
    void reloadLive();

    std::unique_ptr<Ui::HistoryDeviceViewController> ui;
    HistoryDeviceOperator* historyDeviceDelegate_ = nullptr;
    std::unique_ptr<DevicesManager> deviceManager_;
    DeviceListModel model_;
    std::vector<DeviceInformation> liveRows_;
    std::vector<HistoryDeviceList> showHistoryDeviceArray_;
    std::unique_ptr<Timer> updateDeviceListTimer_;
    bool searching_ = false;
    std::vector<NotificationCenter::Token> tokens_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
