#pragma once

#include <QWidget>
#include <functional>
#include <memory>

// The connected-session screen calls this back when its session ends.
class ConnectSucceedOperator
{
public:
    virtual ~ConnectSucceedOperator() = default;
    virtual void disConnectOperator() = 0;
};

// What the device list needs of the connected-session screen: its view for the main window,
// the delegate it calls back, and its one disconnect routine.
class SessionScreen
{
public:
    virtual ~SessionScreen() = default;
    virtual QWidget* view() = 0;
    virtual void setConnectSucceedDelegate(ConnectSucceedOperator* delegate) = 0;
    virtual void cast_disConnectOperator() = 0;
};

// Makes the session screen of a new session (set by the session subsystem at start-up).
using SessionScreenFactory = std::function<std::unique_ptr<SessionScreen>()>;
