#pragma once

#include "Platform/DispatchQueue.h"

#include <QCoreApplication>
#include <QThread>

// The process-wide instance of a window controller: made once, on the main thread (also when
// the first caller is another thread), and never destroyed.
template <class T, class Make> T* sharedWindowInstance(Make make)
{
    static T* instance = [&make] {
        T* made = nullptr;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            made = make();
        else
            DispatchQueue::main().sync([&] { made = make(); });
        return made;
    }();
    return instance;
}
