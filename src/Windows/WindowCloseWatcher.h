#pragma once

#include <QObject>

// Posts kWindowWillClose on the default notification centre, with the closing window as the
// object, whenever any window of the application is about to close.
class WindowCloseWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kWindowWillClose = "windowWillClose";

    // Starts watching (once per process); every observer of kWindowWillClose calls it.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowCloseWatcher() = default;
};
