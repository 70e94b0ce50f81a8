#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class QFrame;
class QLabel;
class FlatButton;
namespace Ui {
class MasterControlRequestWindowController;
}

// The two-button request window of the session: the receiver's cast invitation. For the
// identifier "cast_serverInviteCast" its buttons answer the receiver ("replyCastInvite" 1 or 0)
// and post "confirmInviteCast" or "cancelInviteCast"; any other identifier only closes it.
class MasterControlRequestWindowController : public QWidget
{
    Q_OBJECT
public:
    static MasterControlRequestWindowController* sharedInteractionTipWindow();

    void showWindow();
    // showWindow, the message and the confirm button's identifier; the invitation also gets
    // its own button titles.
    void showRequest(const QString& text, const QString& confirmButtonIdentifier);

    void setMessageText(const QString& text);
    QString messageText() const;
    void setConfirmButtonIdentifier(const QString& identifier);
    QString confirmButtonIdentifier() const;

    void masterConReq_confirmButtonClickAction();
    void masterConReq_cancelButtonClickAction();

    QFrame* masterConReq_horizontalLine() const;
    QLabel* masterConReq_multiText() const;
    FlatButton* masterConReq_cancelButton() const;
    FlatButton* masterConReq_confirmButton() const;

private:
    MasterControlRequestWindowController();
    ~MasterControlRequestWindowController() override;
    void windowDidLoad();
    void answer(int value, const char* notification);

    std::unique_ptr<Ui::MasterControlRequestWindowController> ui;
};
