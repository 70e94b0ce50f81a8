/*
 * Drives one text field that accepts either a receiver's address or a PIN, with a popup of earlier
 * addresses. A mouse press after gaining focus loads the stored addresses, typing narrows them by
 * prefix, and Return or a picked row hands the input to the shared ConnectHandshake. tmpEditVal_
 * holds the last accepted text, to which a refused edit is rolled back. Text set by this class
 * goes through setFieldText, so that it is not handled as typing.
 */
#include "Discovery/IpOrPinEntry.h"

#include "Controls/PinOrIpFormatter.h"
#include "Discovery/ConnectTipWindowController.h"
#include "Others/TextFieldExpand/TextFieldExpand.h"
#include "Platform/AutoCompletePopup.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Toolbox/ConnectByIpDeviceList.h"
#include "Toolbox/Device.h"
#include "Toolbox/VorlixGlobal.h"

#include <QDateTime>
#include <QLabel>

IpOrPinEntry::IpOrPinEntry(ConnectHandshake& handshake, ConnectHandshake::Screen screen,
                           TextFieldExpand* field, QLabel* emptyTip, QObject* parent)
    : QObject(parent), handshake_(handshake), screen_(screen), field_(field), emptyTip_(emptyTip)
{
    field_->setPlaceholderText(Localized::text("SearchDevice_IPOrPinEdit"));
    field_->setIdentifier(screen_ == ConnectHandshake::Screen::DeviceList ? "showDeviceIpOrPinEdit"
                                                                          : "searchDeviceIpOrPinEdit");
    formatter_ = new PinOrIpFormatter(this);
    formatter_->setInputMaxLength(kMaxLength);
    formatter_->attach(field_);
    emptyTip_->setTextFormat(Qt::PlainText);
    emptyTip_->setText(Localized::text("InputEmptyTip_IpOrPin"));
    emptyTip_->hide();
    autoComplete_ = new AutoCompletePopup(field_->window());
    autoComplete_->attachToTextField(field_);
    autoComplete_->setPickHandler([this](int index) {
        // The index refers to shownSuggestions_, which showSuggestions replaces together with the
        // titles; the bounds check ignores an index that matches no current row.
        if (index >= 0 && static_cast<std::size_t>(index) < shownSuggestions_.size())
            pickSuggestion(shownSuggestions_[static_cast<std::size_t>(index)]);
    });
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { controlTextDidChange(text); });
}

// The popup was made for the field's window rather than for this object, so it is deleted here;
// its pick handler captures this and must not outlive it.
IpOrPinEntry::~IpOrPinEntry()
{
    delete autoComplete_;
}

QString IpOrPinEntry::text() const
{
    return field_->text();
}

bool IpOrPinEntry::emptyTipShown() const
{
    return !emptyTip_->isHidden();
}

void IpOrPinEntry::hideEmptyTip()
{
    emptyTip_->hide();
}

// textChanged is emitted inside setText, so the flag covers the whole signal and
// controlTextDidChange returns at once. tmpEditVal_ is not touched; a caller that wants the new
// text to count as accepted must set it as well.
void IpOrPinEntry::setFieldText(const QString& text)
{
    settingText_ = true;
    field_->setText(text);
    settingText_ = false;
}

void IpOrPinEntry::clearIpTextField()
{
    setFieldText(QString());
    tmpEditVal_.clear();
}

void IpOrPinEntry::showSuggestions(const std::vector<DeviceInformation>& rows)
{
    shownSuggestions_ = rows;
    std::vector<QString> titles;
    for (const auto& row : rows)
        titles.push_back(suggestionTitle(row));
    autoComplete_->setSuggestionTitles(titles);
    autoComplete_->showPopup();
}

// Suggestions follow the text as typed, before it is accepted. A true result from removeChinese
// means the text is kept, cut to kMaxLength; otherwise the field goes back to tmpEditVal_, so a
// refused edit leaves the last accepted text in place.
void IpOrPinEntry::controlTextDidChange(const QString& text)
{
    if (settingText_)
        return;
    if (ConnectTipWindowController::sharedConnectTipWindow()->isVisible()) {
        setFieldText(tmpEditVal_); // an attempt runs: the field stays as it was
        return;
    }
    emptyTip_->hide();
    if (text.isEmpty())
        showSuggestions(fiveConnectedIP_);
    else
        showSuggestions(suggestionsFor(text));
    if (VorlixGlobal::removeChinese(text.toStdString())) {
        QString kept = text.left(kMaxLength);
        if (kept != text)
            setFieldText(kept);
        tmpEditVal_ = kept;
    } else {
        setFieldText(tmpEditVal_);
    }
}

// Arms textFieldMouseDown, which loads the history once and disarms itself, so further clicks
// during the same focus do not query the store again.
void IpOrPinEntry::becomeFirstResponder()
{
    isEditFirstResponser_ = true;
}

void IpOrPinEntry::resignFirstResponder()
{
    isEditFirstResponser_ = false;
    // The tip goes only when something was typed; leaving an empty field keeps it on screen.
    if (!field_->text().isEmpty())
        emptyTip_->hide();
}

void IpOrPinEntry::textFieldMouseDown()
{
    if (!isEditFirstResponser_)
        return;
    fiveConnectedIP_.clear();
    for (const auto& record : VorlixGlobal::history_selectAll_connectByIp_newestFirst()) {
        DeviceInformation row;
        row.setDeviceIP(record.deviceIp);
        row.setDeviceName(record.deviceName);
        fiveConnectedIP_.push_back(row);
    }
    showSuggestions(fiveConnectedIP_);
    isEditFirstResponser_ = false;
}

void IpOrPinEntry::enterKeyIsUp(int keyCode)
{
    if (keyCode == TextFieldExpand::kReturnKeyCode)
        packIpOrPinConnect();
}

// Old connection state is dropped before the text is even looked at, so an empty entry resets the
// start flags too. The dot test comes first: text with a dot goes to packIpConnect and is not
// tried as a PIN, and text that passes neither test is reported as an error.
void IpOrPinEntry::packIpOrPinConnect()
{
    if (screen_ == ConnectHandshake::Screen::Search)
        handshake_.disconnect_8121Socket();
    handshake_.resetStartFlags();
    const std::string text = formatter_->getObjectValue(field_->text()).toStdString();
    if (text.empty()) {
        emptyTip_->show();
        autoComplete_->hide();
        return;
    }
    autoComplete_->hide();
    if (VorlixGlobal::ifContainDot(text)) {
        VLOG_INFO("ipTextFieldStr:{}", text);
        handshake_.packIpConnect(text, 1);
    } else if (VorlixGlobal::ifEnterPinCountIsValid(text)) {
        handshake_.packPinConnect(text);
    } else {
        handshake_.ipOrPinIsError();
    }
}

std::vector<DeviceInformation> IpOrPinEntry::suggestionsFor(const QString& typed) const
{
    std::vector<DeviceInformation> rows;
    if (typed.isEmpty())
        return rows;
    const std::string prefix = typed.toStdString();
    std::vector<std::string> kept;
    for (const auto& row : fiveConnectedIP_)
        if (row.deviceIP().rfind(prefix, 0) == 0)
            kept.push_back(row.deviceIP());
    for (const auto& address : kept)
        for (const auto& row : fiveConnectedIP_)
            if (row.deviceIP() == address)
                rows.push_back(row);
    return rows;
}

QString IpOrPinEntry::suggestionTitle(const DeviceInformation& row)
{
    const QString address = QString::fromStdString(row.deviceIP());
    if (row.deviceName().empty() || row.deviceName() == " ")
        return address;
    return QStringLiteral("%1  (%2)").arg(address, QString::fromStdString(row.deviceName()));
}

void IpOrPinEntry::pickSuggestion(const DeviceInformation& row)
{
    handshake_.disconnect_8121Socket();
    handshake_.resetStartFlags();
    VorlixGlobal::setIsConnectByIp(true);
    // Copied because row refers into shownSuggestions_, which the next showSuggestions call
    // replaces.
    const std::string address = row.deviceIP();
    if (!VorlixGlobal::isValidIPAddress(address)) {
        handshake_.ipOrPinIsError();
        return;
    }
    handshake_.packIpConnect(address, 1);
    setFieldText(QString::fromStdString(address));
    // Recorded as the accepted text as well; otherwise a later refused edit would bring back what
    // was typed before the pick.
    tmpEditVal_ = QString::fromStdString(address);
}

// Stores the chosen device as the latest connection by address, and does nothing when none is
// chosen. The time is in seconds with a fraction: 1700000000500 ms becomes 1700000000.5.
void IpOrPinEntry::updateOrInsertHistory_connectByIp()
{
    const auto chosen = VorlixGlobal::getChoseDevice();
    if (!chosen)
        return;
    ConnectByIpDeviceList record;
    record.deviceName = chosen->mDevicename();
    record.deviceIp = chosen->mHostIp();
    record.timeInterval = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // One transaction on the history queue: replace by address, else drop the oldest of 5.
    VorlixGlobal::queueHistory_addConnectByIp(record);
}
