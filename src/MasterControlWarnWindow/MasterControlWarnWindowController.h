#pragma once

#include "Platform/NotificationCenter.h"

#include <QString>
#include <QWidget>
#include <memory>

class QEventLoop;
class QLabel;
class QFrame;
class FlatButton;
namespace Ui {
class MasterControlWarnWindowController;
}

// The one-button message window shared by the connection flow, the session and the host
// preview. It remembers what it shows only by its button's identifier; pressing the button
// (or releasing Return) posts the cancel notification of that identifier and closes it.
class MasterControlWarnWindowController : public QWidget
{
    Q_OBJECT
public:
    static MasterControlWarnWindowController* sharedInteractionTipWindow();

    // The notification a button identifier stands for; empty for plain messages.
    static const char* cancelNotificationForIdentifier(const QString& identifier);

    void showWindow();
    // showWindow, floating level, then the texts and the identifier.
    void showMessage(const QString& text, const QString& buttonTitle, const QString& buttonIdentifier);

    void setMessageText(const QString& text);
    QString messageText() const;
    void setButtonTitle(const QString& title);
    void setButtonIdentifier(const QString& identifier);
    QString buttonIdentifier() const;

    // Runs a modal loop for this window; it ends when any window of the application closes.
    // Returns at once when already running.
    void runModal();
    bool isModalPanel() const { return m_modalLoop != nullptr; }

    // Posts the identifier's notification, closes the window.
    void enterConfirmButtonClickAction();

    QFrame* masterConWarn_box() const;
    QLabel* masterConWarn_multiText() const;
    FlatButton* masterConWarn_button() const;

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    MasterControlWarnWindowController();
    ~MasterControlWarnWindowController() override;
    void windowDidLoad();
    void stopModalAction();

    std::unique_ptr<Ui::MasterControlWarnWindowController> ui;
    NotificationCenter::Token m_closeToken;
    QEventLoop* m_modalLoop = nullptr;
};
