#pragma once

#include "Controls/ButtonExpandOperator.h"
#include "Controls/SettingsMenuOperator.h"
#include "Platform/NotificationCenter.h"
#include "Windows/KeyboardReqWindow.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

class CastOperator;
class QLabel;
class QPushButton;
class Timer;

namespace Ui {
class CastViewController;
}

// The panel the main window shows while a cast runs: receiver name and address, pause/resume,
// stop, disconnect and the settings button. It decides nothing: every session button goes to
// its CastOperator. The main window owns the view while it shows it; the panel keeps a guarded
// pointer and deletes the view later only when it is still there.
class CastViewController : public QObject, public ButtonExpandOperator, public SettingsMenuOperator
{
    Q_OBJECT
public:
    CastViewController();
    ~CastViewController() override;

    QWidget* view() const { return view_; }
    QPushButton* cast_pauseButton() const;
    QPushButton* cast_stopButton() const;
    QPushButton* cast_disconnectButton() const;
    QLabel* cast_imageViewLabel() const;
    QPushButton* cast_fullScreenButton() const;
    QLabel* cast_fullScreenLabel() const;
    QPushButton* cast_fileShareButton() const;
    QLabel* cast_waitingRoomTips() const;
    QLabel* cast_connectDeviceName() const;
    // The signal-quality icon; the session screen's receiver ping fills it.
    QLabel* cast_signalImage() const;

    // Weak: a QObject delegate that goes away is never called.
    void setCastDelegate(CastOperator* delegate);
    CastOperator* castDelegate() const;

    bool isPauseCast() const { return isPauseCast_; }
    bool isClickPauseCast() const { return isClickPauseCast_; }

    void cast_fullScreenButtonClickAction();
    void cast_fileShareButtonClickAction();
    void cast_disconnectButtonClickAction();
    void cast_pauseButtonClickAction();
    void cast_stopButtonClickAction();
    void packPauseCastClick();
    // The main window was miniaturised.
    void afterWindowMiniaturizePack();

    // The receiver asked for the on-screen keyboard ("toggleKeyboardViewer"): the tip window
    // until the user said not to show it again, then our keyboard on and off.
    void toggleKeyboardViewer();
    void showKbodWindow();
    KeyboardReqWindow* keybodWindows() const { return keybodWindows_; }

    // ButtonExpandOperator: only the panel's own gear button does something.
    void searchView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void showView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void connectView_buttonExpand_mouseDownOperator(QMouseEvent*) override {}
    void castView_buttonExpand_mouseDownOperator(QMouseEvent* event) override;

    // Keep-aspect also tells the running cast ("changeAspectAtCasting").
    void maintainAspectRatioAction() override;
    // The receiver's log archive, as on the session screen.
    void logMenuItemAction() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cast_initViewLabel();
    void cast_initValue();
    void cast_initListen();
    void setPauseLook(bool paused);

    std::unique_ptr<Ui::CastViewController> ui;
    QPointer<QWidget> view_;
    CastOperator* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    bool delegateIsObject_ = false;
    bool isPauseCast_ = false;
    bool isClickPauseCast_ = false;
    std::unique_ptr<Timer> pauseTimer_;
    QPointer<QWidget> watchedWindow_;
    QPointer<KeyboardReqWindow> keybodWindows_;
    NotificationCenter::Token keyboardToken_;
};
