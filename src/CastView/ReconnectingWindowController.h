#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class FlatButton;
class ReconnectingWindowOperator;

namespace Ui {
class ReconnectingWindowController;
}

// The small window shown while a lost cast is being re-established: the attempt text and a
// Cancel button that gives the recast up. One instance for the process.
class ReconnectingWindowController : public QWidget
{
    Q_OBJECT
public:
    static ReconnectingWindowController* sharedReconnectingWindow();

    void showWindow();
    QLabel* reconnecting_tipContext() const;
    FlatButton* reconnecting_cancelButton() const;

    // Not owned; nullptr for none. A delegate that is a QObject and goes away is never called.
    void setReconnectingWindowDelegate(ReconnectingWindowOperator* delegate);
    ReconnectingWindowOperator* reconnectingWindowDelegate() const;

    // Closes the window first, then tells the delegate.
    void reconnecting_cancelButtonClickAction();

private:
    ReconnectingWindowController();
    ~ReconnectingWindowController() override;

    std::unique_ptr<Ui::ReconnectingWindowController> ui;
    ReconnectingWindowOperator* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    bool delegateIsObject_ = false;
};
