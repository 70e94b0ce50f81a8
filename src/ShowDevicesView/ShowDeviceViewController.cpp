/*
 * Runs receiver discovery and moves the main window between the list, search, history and session
 * screens. Replies are passed to the main queue, where handleReply merges them into the model,
 * redraws the table and brings the list forward; a timer ages the model and falls back to the
 * search screen once nothing answers. A connection goes through handshake_ and returns in
 * acceptReceiver, which ends discovery and shows the session; disConnectOperator later resets the
 * global flags and starts discovery again. Stopping discovery also empties the list, so a stop
 * followed by a start begins afresh.
 */
#include "ShowDevicesView/ShowDeviceViewController.h"

#include "Controls/ButtonExpand.h"
#include "Discovery/DevicesManager.h"
#include "Discovery/IpOrPinEntry.h"
#include "Discovery/ReceiverTableRows.h"
#include "Others/TextFieldExpand/TextFieldExpand.h"
#include "Platform/DispatchQueue.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/Timer.h"
#include "Platform/UserDefaults.h"
#include "SearchDevicesView/SearchDeviceViewController.h"
#include "Toolbox/Device.h"
#include "Toolbox/HistoryDeviceList.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/WhiteBackground.h"
#include "ui_ShowDeviceViewController.h"

#include <QDateTime>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>

namespace {

// A function-local static is built on first use, so the factory can be set before any screen
// exists. Until then it is empty, which acceptReceiver tests for.
SessionScreenFactory& sessionFactory()
{
    static SessionScreenFactory factory;
    return factory;
}

} // namespace

void ShowDeviceViewController::setSessionScreenFactory(SessionScreenFactory factory)
{
    sessionFactory() = std::move(factory);
}

// The order matters: setupUi makes the widgets the later steps use, and showDevice_initValue sets
// the manager that startSearchDevices calls. The connection state and network name are recorded as
// a baseline, so a later notice carrying the same values is ignored.
ShowDeviceViewController::ShowDeviceViewController(SearchDeviceViewController* searchScreen, QWidget* parent)
    : ConnectScreen(ConnectHandshake::Screen::DeviceList, parent),
      ui(std::make_unique<Ui::ShowDeviceViewController>()), searchDeviceViewController_(searchScreen)
{
    ui->setupUi(this);
    setUpEntry(ui->showDevice_ipOrPinEdit, ui->showDevice_InputEmptyTip);
    if (VorlixGlobal::getSearchView() && mainContent() == VorlixGlobal::getSearchView()) {
        searchDeviceViewController_->hideEmptyInputTip();
        searchDeviceViewController_->clearEntryField();
        setMainContent(VorlixGlobal::getSearchView());
        VLOG_INFO("<ShowDevice_viewDidLoad> change view");
    }
    showDevice_initViewLabel();
    showDevice_initValue();
    showDevice_addListen();
    lastConnected_ = VorlixGlobal::isConnectWIFI();
    lastNetworkName_ = VorlixGlobal::getCurrentSSID();
    startSearchDevices();
}

// Queued blocks and the timer hold only weak references to alive_ and do nothing once it has
// expired with this object.
ShowDeviceViewController::~ShowDeviceViewController()
{
    *alive_ = false;
    stopDeviceTimer();
}

void ShowDeviceViewController::showDevice_initViewLabel()
{
    fillWindowBackground(this);
    ui->showDevice_listTittle->setTextFormat(Qt::PlainText);
    // This label includes the network name, which could contain markup; plain text shows it
    // literally.
    ui->showDevice_currentNetTip->setTextFormat(Qt::PlainText);
    ui->showDevice_historyListAboveButton->setText(Localized::text("ShowDevice_HistoryAboveButton"));
    ui->showDevice_listTittle->setText(Localized::text("ShowDevice_ListTittle"));
    setNetworkLabel();
    ui->showDevice_ipOrPinEdit->setTextFieldExpandDelegate(this);
    ui->showDevice_setButton->setIdentifier("showViewSetButton");
    ui->showDevice_setButton->setButtonExpandDelegate(this);
    auto* table = ui->showDevice_listTableView;
    table->setColumnCount(3);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setColumnWidth(0, 170);
    table->setColumnWidth(1, 120);
    table->setColumnWidth(2, 100);
    connect(ui->showDevice_historyListAboveButton, &QPushButton::clicked, this,
            [this] { showDevice_historyListAboveButtonClickAction(); });
    connect(ui->showDevice_listRefreshButton, &QPushButton::clicked, this,
            [this] { showDevice_listRefreshButtonClickAction(); });
    ui->showDevice_ipOrPinButton->setText(QString());
    ui->showDevice_ipOrPinButton->setIcon(QIcon(":/images/ic_arrow_right.svg"));
    ui->showDevice_ipOrPinButton->setIconSize(QSize(20, 20));
    connect(ui->showDevice_ipOrPinButton, &QPushButton::clicked, this,
            [this] { showDevice_ipOrPinButtonClickAction(); });
}

void ShowDeviceViewController::showDevice_initValue()
{
    model_ = DeviceListModel();
    deviceManager_ = &DevicesManager::defaultManager();
    historyPageManager_ = nullptr;
    VorlixGlobal::setSocketDelegate(handshake_.get());
    handshake_->resetStartFlags();
    isSelectingDev_ = false;
}

void ShowDeviceViewController::showDevice_addListen()
{
    observe("backToShowDeviceView", [this] { backToShowDeviceView(); });
    observe("connectActionForConfirm", [this] { handshake_->connectActionForConfirm(); });
    observe("showDev_connectTipWindowIsClose", [this] { handshake_->disconnect_8121Socket(); });
    observe("showDev_enterPinWindowIsClose", [this] { handshake_->disconnect_8121Socket(); });
    observe("locationAuthorizeChanged", [this] { setNetworkLabel(); });
}

void ShowDeviceViewController::setNetworkLabel()
{
    ui->showDevice_currentNetTip->setText(Localized::text("SearchDevice_CurrentNetTip") +
                                          QString::fromStdString(VorlixGlobal::getCurrentSSID()));
    if (searchDeviceViewController_)
        searchDeviceViewController_->setNetworkLabel();
}

int ShowDeviceViewController::tableRowCount() const
{
    return ui->showDevice_listTableView->rowCount();
}

// ---- Discovery --------------------------------------------------------------------------

void ShowDeviceViewController::startSearchDevices()
{
    isSelectingDev_ = false;
    searching_ = true;
    std::weak_ptr<bool> alive = alive_;
    // The callback itself only copies its captures. Members are touched later, on the main queue,
    // and only while this object still exists.
    deviceManager_->StartSearch([this, alive](std::shared_ptr<Device> device) {
        DispatchQueue::main().async([this, alive, device] {
            if (!alive.expired())
                handleReply(device);
        });
    });
    startDeviceTimer();
}

void ShowDeviceViewController::stopDeviceSearch()
{
    searching_ = false;
    deviceManager_->StopSearch();
    model_.clear();
    reloadTable();
    stopDeviceTimer();
}

void ShowDeviceViewController::startDeviceTimer()
{
    // A repeated start keeps the running timer and its phase; it takes a stop and a start to begin
    // a new interval.
    if (updateDeviceListTimer_)
        return;
    std::weak_ptr<bool> alive = alive_;
    updateDeviceListTimer_ = Timer::scheduled(
        9.0, true,
        [this, alive] {
            if (!alive.expired())
                compareDeviceList();
        },
        Timer::Mode::Default, 0.9);
}

void ShowDeviceViewController::stopDeviceTimer()
{
    if (!updateDeviceListTimer_)
        return;
    updateDeviceListTimer_->invalidate();
    updateDeviceListTimer_.reset();
}

void ShowDeviceViewController::handleReply(std::shared_ptr<Device> device)
{
    if (!device)
        return;
    auto copy = std::make_shared<Device>(*device);
    // The model must hold still during a row lookup, so a reply is not merged then, though the
    // steps below still run.
    if (!isSelectingDev_) {
        model_.addDevices(copy);
        if (model_.deviceListConverToInformationDevice())
            reloadTable();
    }
    // A reply that arrives while a session is up only joins the list.
    if (VorlixGlobal::getIsConnecting())
        return;
    // The list is put in the window before a connection may start from it. The first-search flag
    // is then used up by this reply, whether or not it led to a connection.
    judgeDeviceListIsEmpty();
    if (VorlixGlobal::getIsFirstSearchDevice()) {
        oneDeviceAutoConnect();
        VorlixGlobal::setIsFirstSearchDevice(false);
    }
}

void ShowDeviceViewController::reloadTable()
{
    ReceiverTableRows::fillLiveRows(ui->showDevice_listTableView, model_.rows(), 57,
                                    [this](int row) { showDevice_connectButtonClickAction(row); });
}

void ShowDeviceViewController::compareDeviceList()
{
    // True means nothing was heard since the last tick and the model is already empty. When only
    // some receivers aged out, the table stays as it is until a later reply rebuilds the rows.
    if (model_.compareDeviceList()) {
        reloadTable();
        theLastDeviceIsClose();
    }
}

// Screen changes after construction go through here rather than straight to setMainContent,
// because the check needs mainContent() to still be the page that is leaving.
void ShowDeviceViewController::setContent(QWidget* view, const char* logLine)
{
    // The history page's own discovery ends when the page leaves the window.
    if (historyDeviceViewController_ && mainContent() == historyDeviceViewController_ &&
        view != historyDeviceViewController_ && historyDeviceViewController_->searching())
        historyDeviceViewController_->stopDeviceSearch();
    setMainContent(view);
    VLOG_INFO("{}", logLine);
}

// Tests which screen is up, not whether the list is empty. The global search view is a start-up
// marker: while it is set, the list is brought forward whatever is showing, and the marker is
// cleared. After that only a showing search screen is replaced, so a reply leaves the history page
// in place.
void ShowDeviceViewController::judgeDeviceListIsEmpty()
{
    if (VorlixGlobal::getSearchView()) {
        setNetworkLabel();
        entry_->hideEmptyTip();
        entry_->clearIpTextField();
        setContent(this, "<judgeDeviceListIsEmpty> change view");
        VorlixGlobal::setSearchView(nullptr);
    }
    if (searchDeviceViewController_ && mainContent() == searchDeviceViewController_) {
        setNetworkLabel();
        entry_->hideEmptyTip();
        entry_->clearIpTextField();
        setContent(this, "<judgeDeviceListIsEmpty> change view");
    }
}

// Worked out by elimination: content that is none of the three discovery screens counts as a
// session, so a new kind of screen would have to be excluded here.
bool ShowDeviceViewController::sessionScreenShowing() const
{
    QWidget* content = mainContent();
    return content && content != this && content != searchDeviceViewController_ &&
           content != historyDeviceViewController_;
}

void ShowDeviceViewController::endShowingSession()
{
    if (sessionScreenShowing() && connectSucceedViewController_)
        connectSucceedViewController_->cast_disConnectOperator();
}

void ShowDeviceViewController::showSearchScreen(const char* logLine)
{
    searchDeviceViewController_->hideEmptyInputTip();
    searchDeviceViewController_->clearEntryField();
    setContent(searchDeviceViewController_, logLine);
}

void ShowDeviceViewController::theLastDeviceIsClose()
{
    // With Wi-Fi present, showSearchScreen runs only if that screen is not already up, since it
    // clears the entry field and would wipe what the user is typing. Discovery then restarts.
    if (VorlixGlobal::isConnectWIFI()) {
        searchDeviceViewController_->setWifiLook(false);
        if (mainContent() != searchDeviceViewController_)
            showSearchScreen("<theLastDeviceIsClose> change view");
        stopDeviceSearch();
        startSearchDevices();
        return;
    }
    endShowingSession();
    searchDeviceViewController_->setNoWifiLook(false);
    showSearchScreen("<ssidDidChangeForWiFiInterfaceWithName ssid == nil> change view");
}

// The interface name is only logged; the connection state is read on the main queue when the block
// runs.
void ShowDeviceViewController::ssidDidChangeForWiFiInterfaceWithName(const std::string& interfaceName)
{
    VLOG_INFO("-- {} ssidDidChange---------", interfaceName);
    std::weak_ptr<bool> alive = alive_;
    DispatchQueue::main().async([this, alive] {
        if (alive.expired())
            return;
        const bool connected = VorlixGlobal::isConnectWIFI();
        const std::string name = VorlixGlobal::getCurrentSSID();
        // Only a real change of network counts.
        if (connected == lastConnected_ && name == lastNetworkName_)
            return;
        // Stored before the casting check, so a change during a cast counts as seen and is ignored
        // if the same network is reported again afterwards.
        lastConnected_ = connected;
        lastNetworkName_ = name;
        if (VorlixGlobal::getIsCasting())
            return;
        // A session showing ends through its own disconnect routine first.
        endShowingSession();
        if (connected) {
            searchDeviceViewController_->setWifiLook(true);
            showSearchScreen("<ssidDidChangeForWiFiInterfaceWithName> change view");
            stopDeviceSearch();
            startSearchDevices();
        } else {
            searchDeviceViewController_->setNoWifiLook(true);
            showSearchScreen("<ssidDidChangeForWiFiInterfaceWithName ssid == nil> change view");
        }
    });
}

void ShowDeviceViewController::oneDeviceAutoConnect()
{
    if (!shouldAutoConnect(UserDefaults::standard().string("VorlixClientFirstTimeInstall"), model_.rows()))
        return;
    if (model_.deviceList().empty())
        return;
    handshake_->connectListedDevice(model_.deviceList().front());
}

// ---- Connecting ---------------------------------------------------------------------------

void ShowDeviceViewController::showDevice_connectButtonClickAction(int row)
{
    isSelectingDev_ = true;
    handshake_->resetStartFlags();
    // Clears the marks an earlier typed address or PIN may have left, as this connection comes
    // from a row.
    VorlixGlobal::setIsConnectByIp(false);
    VorlixGlobal::setIsConnectByPin(false);
    // The row's receiver by its address; a row whose receiver has gone is ignored.
    auto device = model_.deviceForRow(row >= 0 ? static_cast<std::size_t>(row) : SIZE_MAX);
    isSelectingDev_ = false;
    if (!device) {
        VLOG_INFO("the receiver of row {} is gone", row);
        return;
    }
    VorlixGlobal::setTempChoseDevice(device);
    handshake_->connectListedDevice(device);
}

std::shared_ptr<Device> ShowDeviceViewController::listedDevice(const std::string& address)
{
    return model_.deviceForAddress(address);
}

void ShowDeviceViewController::acceptReceiver(bool byTypedAddress)
{
    // Replaces, and so destroys, the previous session screen. disConnectOperator leaves this
    // pointer set, so a screen reporting its own end is not deleted inside that call. Without a
    // factory the pointer is null: discovery still stops, but no session view is shown.
    connectSucceedViewController_ = sessionFactory() ? sessionFactory()() : nullptr;
    if (byTypedAddress)
        IpOrPinEntry::updateOrInsertHistory_connectByIp();
    if (connectSucceedViewController_)
        setContent(connectSucceedViewController_->view(), "<connectActionForConfirm> change view");
    else
        VLOG_INFO("<connectActionForConfirm> receiver accepted");
    // Set by connectOperator, so non-null means the connection came from the history page. This
    // screen's own discovery was stopped when that page opened, so the page's search is told to
    // stop instead.
    if (historyPageManager_) {
        historyPageManager_ = nullptr;
        NotificationCenter::defaultCenter().post("historyDeviceStopSearch");
    } else {
        stopDeviceSearch();
    }
    if (connectSucceedViewController_)
        connectSucceedViewController_->setConnectSucceedDelegate(this);
}

// The two screens have separate handshakes with their own flags, and the end of a session must
// clear both.
void ShowDeviceViewController::resetOtherScreenSocketFlag()
{
    if (searchDeviceViewController_)
        searchDeviceViewController_->handshake().setIsSocketConnectSucceed(false);
}

void ShowDeviceViewController::showDev_cancelButtonClickOperator(bool byAddress)
{
    handshake_->cancelButtonClickOperator(byAddress);
}

void ShowDeviceViewController::disConnectOperator()
{
    VorlixGlobal::setIsSafeMode(false);
    VorlixGlobal::setSharedFilePath("");
    VorlixGlobal::setIsPauseCast(false);
    VorlixGlobal::setIsConnectByIp(false);
    VorlixGlobal::setIsConnectByPin(false);
    VorlixGlobal::setConnectPin("");
    // handleReply returns early while this is true, so it must be cleared before new replies can
    // bring the list forward.
    VorlixGlobal::setIsConnecting(false);

    entry_->hideEmptyTip();
    handshake_->setIsSocketConnectSucceed(false);
    resetOtherScreenSocketFlag();
    VorlixGlobal::setSocketDelegate(nullptr);

    setNetworkLabel();
    startSearchDevices();
    historyPageManager_ = nullptr;

    if (const auto chosen = VorlixGlobal::getChoseDevice()) {
        HistoryDeviceList record;
        record.deviceName = chosen->mDevicename();
        record.deviceIp = chosen->mHostIp();
        record.timeInterval = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        VorlixGlobal::queueHistory_insertOrUpdate(record);
    }

    // Replies to the search just started arrive through the main queue, so this sees the list as
    // it stood before. If acceptReceiver emptied it, the search screen is shown until a receiver
    // answers.
    if (!model_.deviceList().empty()) {
        entry_->hideEmptyTip();
        entry_->clearIpTextField();
        setContent(this, "<disConnectOperator> has device change view");
    } else {
        showSearchScreen("<disConnectOperator> no device change view");
    }
    // Wi-Fi has the last word: with it, the search restarts from an empty list; without it, the
    // search screen in its no-Wi-Fi look replaces whichever view was chosen above.
    if (VorlixGlobal::isConnectWIFI()) {
        stopDeviceSearch();
        startSearchDevices();
    } else {
        searchDeviceViewController_->setNoWifiLook(true);
        showSearchScreen("<disConnectOperator> No wifi change view");
    }
}

// ---- History page -------------------------------------------------------------------------

void ShowDeviceViewController::showDevice_historyListAboveButtonClickAction()
{
    // A page that is still the content is not deleted here, as the main window may own it.
    // deleteLater waits for the event loop, so calls already running in the old page can finish
    // first.
    if (historyDeviceViewController_ && mainContent() != historyDeviceViewController_)
        historyDeviceViewController_->deleteLater();
    historyDeviceViewController_ = new HistoryDeviceViewController();
    setContent(historyDeviceViewController_, "<showDevice_historyListAboveButtonClickAction> change view");
    historyDeviceViewController_->setHistoryDeviceDelegate(this);
    // Ends this screen's timer as well, so no ageing tick can switch the window to the search
    // screen while the history page is open.
    stopDeviceSearch();
}

void ShowDeviceViewController::connectOperator(std::shared_ptr<Device> device, DevicesManager* deviceManager)
{
    historyPageManager_ = deviceManager;
    handshake_->resetStartFlags();
    VorlixGlobal::setIsConnectByIp(false);
    VorlixGlobal::setIsConnectByPin(false);
    handshake_->connectListedDevice(std::move(device));
}

void ShowDeviceViewController::backToShowDeviceView()
{
    setNetworkLabel();
    entry_->hideEmptyTip();
    entry_->clearIpTextField();
    setContent(this, "<backToShowDeviceView> change view");
    // setContent has ended the history page's search if it was running. The list was emptied when
    // that page opened and fills again from here.
    startSearchDevices();
    historyPageManager_ = nullptr;
}

void ShowDeviceViewController::showDevice_listRefreshButtonClickAction()
{
    stopDeviceSearch();
    startSearchDevices();
}

// ---- Entry field --------------------------------------------------------------------------

void ShowDeviceViewController::show_becomeFirstResponderOperator()
{
    // Focus, mouse and key events are passed on to entry_, which holds the entry logic; the arrow
    // button reaches it through packIpOrPinConnect.
    entry_->becomeFirstResponder();
}

void ShowDeviceViewController::show_resignFirstResponderOperator()
{
    entry_->resignFirstResponder();
}

void ShowDeviceViewController::show_TextFieldMouseDownOperator(QMouseEvent*)
{
    entry_->textFieldMouseDown();
}

void ShowDeviceViewController::show_EnterKeyIsUpOperator(int keyCode)
{
    entry_->enterKeyIsUp(keyCode);
}

void ShowDeviceViewController::showDevice_ipOrPinButtonClickAction()
{
    entry_->packIpOrPinConnect();
}
