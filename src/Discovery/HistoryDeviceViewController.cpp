/*
 * Shows stored receivers that are offline above a live list fed by the page's own DevicesManager.
 * Each reply is queued to the main queue, merged into model_ by addReply and copied out to
 * liveRows_, from which both tables are redrawn. The history filter reads liveRows_, so those rows
 * must be brought up to date before reloadHistory runs. A repeating timer lets the model age its
 * devices, and stopping the search drops the timer, the model's contents and the live rows
 * together.
 */
#include "Discovery/HistoryDeviceViewController.h"

#include "Discovery/DevicesManager.h"
#include "Discovery/ReceiverTableRows.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/Timer.h"
#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/WhiteBackground.h"
#include "ui_HistoryDeviceViewController.h"

#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QTableWidget>
#include <algorithm>
#include <cmath>

HistoryDeviceViewController::HistoryDeviceViewController(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::HistoryDeviceViewController>())
{
    ui->setupUi(this);
    fillWindowBackground(this);
    fillWindowBackground(ui->historyDevice_historyDeviceBox, QColor(244, 246, 246));
    fillWindowBackground(ui->historyDevice_showDeviceBox, Qt::white);
    ui->historyDevice_historyDeviceEmptyLabel->setTextFormat(Qt::PlainText);
    ui->historyDevice_historyDeviceEmptyImage->setStyleSheet(QString());
    // Rendered at the screen's pixel ratio so that the 48-point image stays sharp: at a ratio of 2
    // the pixmap holds 96 x 96 pixels.
    ui->historyDevice_historyDeviceEmptyImage->setPixmap(
        QIcon(":/images/ic_history_empty.png").pixmap(QSize(48, 48), devicePixelRatioF()));
    ui->historyDevice_historyDeviceEmptyLabel->setText(
        Localized::text("HistoryDevice_HistoryDeviceEmptyLabel"));
    ui->historyDevice_historyListAboveButton->setText(Localized::text("ShowDevice_HistoryAboveButton"));
    ui->historyDevice_listTittle->setTextFormat(Qt::PlainText);
    ui->historyDevice_listTittle->setText(Localized::text("ShowDevice_ListTittle"));
    for (QTableWidget* table :
         {ui->historyDevice_historyDeviceTableView, ui->historyDevice_showDeviceTableView}) {
        table->horizontalHeader()->hide();
        table->verticalHeader()->hide();
        table->setShowGrid(false);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    }
    for (QTableWidget* table :
         {ui->historyDevice_historyDeviceTableView, ui->historyDevice_showDeviceTableView}) {
        table->setColumnCount(3);
        table->setColumnWidth(0, 170);
        table->setColumnWidth(1, 120);
        table->setColumnWidth(2, 100);
    }
    connect(ui->historyDevice_historyListAboveButton, &QPushButton::clicked, this,
            [this] { historyDevice_historyListAboveButtonClickAction(); });
    connect(ui->historyDevice_listRefreshButton, &QPushButton::clicked, this,
            [this] { historyDevice_listRefreshButtonClickAction(); });

    // This page's own discovery; when the device list holds port 48689 it listens on another one.
    deviceManager_ = std::make_unique<DevicesManager>();
    startSearchDevices();
    // liveRows_ is still empty here, so every stored receiver counts as offline until the first
    // reply is handled.
    reloadHistory();
    tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
        "historyDeviceStopSearch", nullptr, [this](const Notification&) { stopDeviceSearch(); }));
}

// Stops the timer and the manager directly rather than through stopDeviceSearch, which would also
// redraw the live table of a page that is going away.
HistoryDeviceViewController::~HistoryDeviceViewController()
{
    *alive_ = false;
    if (updateDeviceListTimer_)
        updateDeviceListTimer_->invalidate();
    if (deviceManager_)
        deviceManager_->StopSearch();
}

bool HistoryDeviceViewController::searching() const
{
    return searching_;
}

void HistoryDeviceViewController::startSearchDevices()
{
    VLOG_INFO("HistoryDeviceView:startSearch");
    searching_ = true;
    // alive_ holds the only strong reference, so this weak pointer expires with the page. Replies
    // still waiting in the main queue, and timer calls, test it before they touch the page.
    std::weak_ptr<bool> alive = alive_;
    deviceManager_->StartSearch([this, alive](std::shared_ptr<Device> device) {
        DispatchQueue::main().async([this, alive, device] {
            if (!alive.expired())
                addReply(device);
        });
    });
    // A start while the timer exists keeps that timer, so ageing never runs twice per period. With
    // a probe every 4 s, at least two probes fall within each 9 s period, which gives a receiver
    // more than one chance to answer between checks.
    if (!updateDeviceListTimer_)
        updateDeviceListTimer_ = Timer::scheduled(
            9.0, true,
            [this, alive] {
                if (!alive.expired())
                    compareDeviceList();
            },
            Timer::Mode::Default, 0.9);
}

// The model and the rows are emptied before reloadLive, which draws from liveRows_. The history
// table is not rebuilt here; it keeps its rows until the next reloadHistory, which normally comes
// with the first reply of a new search.
void HistoryDeviceViewController::stopDeviceSearch()
{
    VLOG_INFO("HistoryDeviceView:stopSearch");
    searching_ = false;
    deviceManager_->StopSearch();
    model_.clear();
    liveRows_.clear();
    reloadLive();
    if (updateDeviceListTimer_) {
        updateDeviceListTimer_->invalidate();
        updateDeviceListTimer_.reset();
    }
}

void HistoryDeviceViewController::addReply(std::shared_ptr<Device> device)
{
    // The model gets its own copy, so later changes to the delivered object do not reach the list.
    // The pointer is dereferenced at once and must not be null.
    auto copy = std::make_shared<Device>(*device);
    model_.addDevices(copy);
    if (!model_.deviceList().empty()) {
        liveRows_.clear();
        for (const auto& d : model_.deviceList()) {
            DeviceInformation row;
            row.setDeviceName(d->mDevicename());
            row.setDeviceIP(d->mHostIp());
            liveRows_.push_back(row); // arrival order, not sorted
        }
    }
    // Runs after liveRows_ is rebuilt, so a receiver that has just answered leaves the history
    // table in the same pass that puts it in the live one.
    reloadHistory();
    reloadLive();
}

// When the model returns true the live table is emptied, not trimmed; the next addReply fills it
// again from what the model then holds.
void HistoryDeviceViewController::compareDeviceList()
{
    if (model_.compareDeviceList()) {
        liveRows_.clear();
        reloadLive();
    }
}

// Matches on the address alone, so a receiver that changed its name still counts as online. The
// input order is kept, which historyRows relies on. With records .5, .6 and .7 and .6 live, the
// result is .5 and .7.
std::vector<HistoryDeviceList>
HistoryDeviceViewController::offlineRecords(const std::vector<HistoryDeviceList>& newestFirst,
                                            const std::vector<DeviceInformation>& liveRows)
{
    std::vector<HistoryDeviceList> out;
    for (const auto& record : newestFirst) {
        const bool online =
            std::any_of(liveRows.begin(), liveRows.end(),
                        [&record](const DeviceInformation& r) { return r.deviceIP() == record.deviceIp; });
        if (!online)
            out.push_back(record);
    }
    return out;
}

// Expects the newest record first, since it keeps the front of the list. Seven records r1 (newest)
// to r7 give r5, r4, r3, r2, r1; fewer than five are all kept, and an empty list stays empty.
std::vector<HistoryDeviceList>
HistoryDeviceViewController::historyRows(const std::vector<HistoryDeviceList>& offline)
{
    const std::size_t n = std::min<std::size_t>(offline.size(), 5);
    std::vector<HistoryDeviceList> rows(offline.begin(), offline.begin() + static_cast<std::ptrdiff_t>(n));
    std::reverse(rows.begin(), rows.end()); // the newest is the last row
    return rows;
}

void HistoryDeviceViewController::reloadHistory()
{
    auto records = VorlixGlobal::history_selectAll();
    // A stable sort leaves records with equal times in the order the store returned them, so rows
    // do not swap places between reloads.
    std::stable_sort(records.begin(), records.end(),
                     [](const HistoryDeviceList& a, const HistoryDeviceList& b) {
                         return a.timeInterval > b.timeInterval;
                     });
    // Filtering comes before the cut to five, so a receiver that is online does not use up one of
    // the five places.
    const auto offline = offlineRecords(records, liveRows_);
    const std::size_t n = offline.size();
    ui->historyDevice_historyDeviceEmptyImage->setVisible(n == 0);
    ui->historyDevice_historyDeviceEmptyLabel->setVisible(n == 0);
    ui->historyDevice_historyDeviceTableView->setVisible(n > 0);
    showHistoryDeviceArray_ = historyRows(offline);
    auto* table = ui->historyDevice_historyDeviceTableView;
    table->setRowCount(static_cast<int>(showHistoryDeviceArray_.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto& record = showHistoryDeviceArray_[static_cast<std::size_t>(row)];
        // The table takes ownership of each cell widget and deletes the one it replaces, so
        // reloading needs no cleanup of its own.
        table->setCellWidget(row, 0, ReceiverTableRows::informationCell(record.deviceName, record.deviceIp));
        table->setCellWidget(row, 1,
                             ReceiverTableRows::textCell(VorlixGlobal::usageHistory(record.timeInterval)));
        table->setCellWidget(row, 2, ReceiverTableRows::textCell(Localized::text("Timestamp_offLine")));
        table->setRowHeight(row, historyRowHeight(row));
    }
}

// Takes the difference of two rounded row edges so that rounding errors do not add up. Edges 0,
// 60.5, 121 and 181.5 round to 0, 61, 121 and 182, giving heights 61, 60 and 61; five rows take
// 303 pixels in all.
int HistoryDeviceViewController::historyRowHeight(int row)
{
    return static_cast<int>(std::lround((row + 1) * kHistoryRowHeight) -
                            std::lround(row * kHistoryRowHeight));
}

void HistoryDeviceViewController::reloadLive()
{
    ReceiverTableRows::fillLiveRows(ui->historyDevice_showDeviceTableView, liveRows_, 58,
                                    [this](int row) { historyDevice_connectButtonClickAction(row); });
}

int HistoryDeviceViewController::historyRowCount() const
{
    return ui->historyDevice_historyDeviceTableView->rowCount();
}

int HistoryDeviceViewController::liveRowCount() const
{
    return ui->historyDevice_showDeviceTableView->rowCount();
}

void HistoryDeviceViewController::historyDevice_connectButtonClickAction(int row)
{
    // The row is resolved by its address: ageing may have shrunk the list since the rows were made.
    if (row < 0 || static_cast<std::size_t>(row) >= liveRows_.size())
        return;
    auto device = model_.deviceForAddress(liveRows_[static_cast<std::size_t>(row)].deviceIP());
    if (!device)
        return;
    // Set before the delegate is called, so connectOperator can already rely on the chosen device.
    // The delegate gets a plain pointer to the manager, which stays owned by this page.
    VorlixGlobal::setTempChoseDevice(device);
    if (historyDeviceDelegate_)
        historyDeviceDelegate_->connectOperator(device, deviceManager_.get());
}

void HistoryDeviceViewController::historyDevice_historyListAboveButtonClickAction()
{
    NotificationCenter::defaultCenter().post("backToShowDeviceView");
    stopDeviceSearch();
}

// The stop is what empties the old list and removes the timer; a start alone would go on adding to
// the devices already shown.
void HistoryDeviceViewController::historyDevice_listRefreshButtonClickAction()
{
    stopDeviceSearch();
    startSearchDevices();
}
