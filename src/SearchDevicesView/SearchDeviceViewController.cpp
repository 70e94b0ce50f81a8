/*
 * Drives the search screen: it shows the network state, takes a typed address or PIN and passes
 * the user's actions on. Text field events and the arrow button go to entry_, while cancelling and
 * closed windows go to handshake_. Network changes of look are made by two mirrored methods that
 * set the same widgets in opposite ways. Accepting a receiver is announced as a notification
 * rather than handled here.
 */
#include "SearchDevicesView/SearchDeviceViewController.h"
#include "Windows/LinkTarget.h"

#include "Controls/ButtonExpand.h"
#include "Controls/SpinningImage.h"
#include "Discovery/IpOrPinEntry.h"
#include "Others/TextFieldExpand/TextFieldExpand.h"
#include "Platform/Localized.h"
#include "Toolbox/VorlixGlobal.h"
#include "Windows/WhiteBackground.h"
#include "ui_SearchDeviceViewController.h"

#include <QIcon>

namespace {

// The red part is worked out in integers: 5 * 255 / 9 = 1275 / 9 = 141.
const QColor kTitleColor(5 * 255 / 9, 125, 125);

// Works on a copy of the label's palette and changes just the text colour, so its other colours
// are kept.
void setLabelColor(QLabel* label, const QColor& color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace

SearchDeviceViewController::SearchDeviceViewController(QWidget* parent)
    : ConnectScreen(ConnectHandshake::Screen::Search, parent),
      ui(std::make_unique<Ui::SearchDeviceViewController>())
{
    // Creates the widgets, so it has to come before anything that reaches through ui.
    ui->setupUi(this);
    // By default a QLabel guesses whether its text is rich text. Plain text keeps a network name
    // that contains markup from being rendered as such.
    for (QLabel* label : {ui->searchDev_netTipTitle, ui->searchDev_currentNetTip, ui->searchDev_currentNet,
                          ui->searchDev_InputEmptyTip})
        label->setTextFormat(Qt::PlainText);
    setUpEntry(ui->searchDev_ipOrPinEdit, ui->searchDev_InputEmptyTip);
    SpinningImage::attach(ui->searchDev_gif, ":/images/ic_searching.svg", 64);
    ui->searchDev_ipOrPinButton->setText(QString());
    ui->searchDev_ipOrPinButton->setIcon(QIcon(":/images/ic_arrow_right.svg"));
    ui->searchDev_ipOrPinButton->setIconSize(QSize(20, 20));
    searchDevice_initValue();
    searchDevice_initViewLabel();
    searchDevice_initListen();
}

// Defined here, where the generated ui header is included, because destroying the unique_ptr needs
// the complete Ui type.
SearchDeviceViewController::~SearchDeviceViewController() = default;

void SearchDeviceViewController::searchDevice_initValue()
{
    handshake_->resetStartFlags();
}

void SearchDeviceViewController::searchDevice_initViewLabel()
{
    fillWindowBackground(this);
    // Passing false leaves the address field, its line and its button as the form set them up;
    // only the network labels follow the current state.
    if (VorlixGlobal::isConnectWIFI())
        setWifiLook(false);
    else
        setNoWifiLook(false);
    ui->searchDev_castGuideButton->setText(Localized::text("SearchDevice_CastGuideButton"));
    LinkTarget::bind(ui->searchDev_castGuideButton, "VorlixCastGuideURL");
    ui->searchDev_ipOrPinEdit->setTextFieldExpandDelegate(this);
    ui->searchDev_setButton->setIdentifier("searchViewSetButton");
    ui->searchDev_setButton->setButtonExpandDelegate(this);
    connect(ui->searchDev_ipOrPinButton, &QPushButton::clicked, this, [this] { ipOrPinButtonClickAction(); });
}

// Closing either the connect tip or the PIN window gives up the handshake's connection.
void SearchDeviceViewController::searchDevice_initListen()
{
    observe("searchDev_connectTipWindowIsClose", [this] { handshake_->disconnect_8121Socket(); });
    observe("searchDev_enterPinWindowIsClose", [this] { handshake_->disconnect_8121Socket(); });
    // macOS gives out the network name only with location permission, so the label is filled again
    // when that permission changes.
    observe("locationAuthorizeChanged", [this] { setNetworkLabel(); });
}

void SearchDeviceViewController::setNetworkLabel()
{
    // The localized prefix and the network name share this one label; the text of
    // searchDev_currentNet is not set here.
    ui->searchDev_currentNetTip->setText(Localized::text("SearchDevice_CurrentNetTip") +
                                         QString::fromStdString(VorlixGlobal::getCurrentSSID()));
}

// Undoes each step of setNoWifiLook, including the red title, so a property changed in one has to
// be changed in the other. The entry widgets are touched only when withEntry is true.
void SearchDeviceViewController::setWifiLook(bool withEntry)
{
    ui->searchDev_netTipTitle->setText(Localized::text("SearchDevice_NetTipTitle"));
    setLabelColor(ui->searchDev_netTipTitle, kTitleColor);
    setNetworkLabel();
    ui->searchDev_currentNetTip->show();
    ui->searchDev_currentNet->show();
    if (withEntry) {
        ui->searchDev_ipOrPinEdit->show();
        ui->searchDev_ipOrPinLine->show();
        ui->searchDev_ipOrPinButton->show();
    }
}

void SearchDeviceViewController::setNoWifiLook(bool withEntry)
{
    ui->searchDev_netTipTitle->setText(Localized::text("NoWifi"));
    setLabelColor(ui->searchDev_netTipTitle, Qt::red);
    ui->searchDev_currentNetTip->hide();
    ui->searchDev_currentNet->hide();
    if (withEntry) {
        ui->searchDev_ipOrPinEdit->hide();
        ui->searchDev_ipOrPinLine->hide();
        ui->searchDev_ipOrPinButton->hide();
    }
}

bool SearchDeviceViewController::entryVisible() const
{
    // isHidden() reports whether the field itself was hidden. isVisible() would also be false
    // whenever the window around it is not shown.
    return !ui->searchDev_ipOrPinEdit->isHidden();
}

QLabel* SearchDeviceViewController::netTipTitle() const
{
    return ui->searchDev_netTipTitle;
}

void SearchDeviceViewController::acceptReceiver(bool /*byTypedAddress*/)
{
    // The notification carries no address, and whether the receiver was typed in or picked makes
    // no difference here.
    NotificationCenter::defaultCenter().post("connectActionForConfirm");
}

void SearchDeviceViewController::searchDev_cancelButtonClickOperator(bool byAddress)
{
    handshake_->cancelButtonClickOperator(byAddress);
}

void SearchDeviceViewController::search_becomeFirstResponderOperator()
{
    entry_->becomeFirstResponder();
}

void SearchDeviceViewController::search_resignFirstResponderOperator()
{
    entry_->resignFirstResponder();
}

void SearchDeviceViewController::search_TextFieldMouseDownOperator(QMouseEvent*)
{
    entry_->textFieldMouseDown();
}

void SearchDeviceViewController::search_EnterKeyIsUpOperator(int keyCode)
{
    entry_->enterKeyIsUp(keyCode);
}

void SearchDeviceViewController::ipOrPinButtonClickAction()
{
    // Starts from whatever the field holds at the time of the click; checking that text is left to
    // entry_.
    entry_->packIpOrPinConnect();
}
