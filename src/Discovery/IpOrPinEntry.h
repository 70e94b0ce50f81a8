#pragma once

#include "Discovery/ConnectHandshake.h"
#include "Toolbox/DeviceInformation.h"

#include <QObject>
#include <QString>
#include <vector>

class AutoCompletePopup;
class PinOrIpFormatter;
class QLabel;
class TextFieldExpand;

// The address-or-PIN field of the two connect screens: what may be typed, the stored
// typed addresses offered under it, and the dispatch of a submit to the handshake.
class IpOrPinEntry : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxLength = 15;

    IpOrPinEntry(ConnectHandshake& handshake, ConnectHandshake::Screen screen, TextFieldExpand* field,
                 QLabel* emptyTip, QObject* parent = nullptr);
    ~IpOrPinEntry() override;

    void becomeFirstResponder();
    void resignFirstResponder();
    void textFieldMouseDown();
    void enterKeyIsUp(int keyCode);
    void controlTextDidChange(const QString& text);
    void packIpOrPinConnect();
    void clearIpTextField();
    void hideEmptyTip();
    QString text() const;

    // The pop-up's three questions.
    std::vector<DeviceInformation> suggestionsFor(const QString& typed) const;
    static QString suggestionTitle(const DeviceInformation& row);
    void pickSuggestion(const DeviceInformation& row);

    const std::vector<DeviceInformation>& fiveConnectedIP() const { return fiveConnectedIP_; }
    AutoCompletePopup* autoComplete() const { return autoComplete_; }
    bool emptyTipShown() const;

    // Stores an accepted receiver reached by typed address (at most 5 kept, the oldest dropped).
    static void updateOrInsertHistory_connectByIp();

private:
    void showSuggestions(const std::vector<DeviceInformation>& rows);
    void setFieldText(const QString& text);

    ConnectHandshake& handshake_;
    ConnectHandshake::Screen screen_;
    TextFieldExpand* field_;
    QLabel* emptyTip_;
    PinOrIpFormatter* formatter_ = nullptr;
    AutoCompletePopup* autoComplete_ = nullptr;
    QString tmpEditVal_;
    bool isEditFirstResponser_ = false;
    bool settingText_ = false;
    std::vector<DeviceInformation> fiveConnectedIP_;
    std::vector<DeviceInformation> shownSuggestions_;
};
