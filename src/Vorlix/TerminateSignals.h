#pragma once

// SIGTERM (logout, a service manager) and SIGINT end the application through its terminate
// request, like every other way out, so the session says goodbye before the process ends.
class TerminateSignals
{
public:
    // Once per process, on the main thread, after the QApplication exists.
    static void install();
};
