#pragma once

#include "Controls/ButtonExpandOperator.h"
#include "Controls/SettingsMenuOperator.h"
#include "Discovery/ConnectHandshake.h"
#include "Discovery/ConnectTipOperator.h"
#include "Others/TextFieldExpand/TextFieldExpandOperator.h"
#include "Platform/NotificationCenter.h"

#include <QWidget>
#include <memory>
#include <vector>

class IpOrPinEntry;

// What the device-list and search screens share: the handshake with the shared windows
// of the connect flow, the entry field and the settings button.
class ConnectScreen : public QWidget,
                      public ConnectHandshakeUi,
                      public ConnectTipOperator,
                      public TextFieldExpandOperator,
                      public ButtonExpandOperator,
                      public SettingsMenuOperator
{
    Q_OBJECT
public:
    ConnectScreen(ConnectHandshake::Screen screen, QWidget* parent);
    ~ConnectScreen() override;

    ConnectHandshake& handshake() { return *handshake_; }
    IpOrPinEntry* entry() const { return entry_.get(); }

    // The main window's content view is replaced by the view (the screens live for the run).
    static void setMainContent(QWidget* view);
    static QWidget* mainContent();
    // The look of a table row's Connect button.
    static void styleConnectButton(class FlatButton* button);
    bool isMainContent() const { return mainContent() == this; }

    // ConnectHandshakeUi over the shared windows.
    void showConnectTip(const std::string& cancelIdentifier) override;
    void closeConnectTip() override;
    void showPasswordWindow(const std::string& receiverName) override;
    bool isPasswordWindowVisible() const override;
    void showFailureWindow(const std::string& reEnterIdentifier, bool hideTitle) override;
    void showTimeoutWindow() override;
    bool isWarnWindowVisible() const override;
    void runWarnWindowModal(const QString& text, const std::string& identifier) override;
    void clearEntryField() override;
    std::string entryFieldText() const override;
    void hideEmptyInputTip() override;

    // ButtonExpandOperator: the settings button of either screen pops the settings menu up.
    void searchView_buttonExpand_mouseDownOperator(QMouseEvent* event) override;
    void showView_buttonExpand_mouseDownOperator(QMouseEvent* event) override;
    void connectView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void castView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}

protected:
    // Called by the subclass once its interface file is set up.
    void setUpEntry(class TextFieldExpand* field, class QLabel* emptyTip);
    void observe(const char* name, std::function<void()> handler);
    void mousePressEvent(QMouseEvent* event) override;

    std::unique_ptr<ConnectHandshake> handshake_;
    std::unique_ptr<IpOrPinEntry> entry_;
    std::vector<NotificationCenter::Token> tokens_;
};
