#pragma once

#include <functional>

// The application's terminate request. The application delegate installs the orderly stop;
// without one the Qt loop is simply asked to quit.
class TerminateRequest
{
public:
    static void setHandler(std::function<void()> handler);
    // Every way out of the application ends here.
    static void request();
};
