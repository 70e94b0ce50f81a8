/*
 * Watches show and hide events of the whole application and keeps a ModalScope alive while at
 * least one QMenu is shown. The filter lists the shown menus: the first entry creates the scope
 * and the last removal ends it.
 */
#include "Platform/MenuTracking.h"

#include "Platform/Timer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <memory>
#include <vector>

namespace {

// One ModalScope while any menu window is shown (sub-menus open inside the first).
class MenuFilter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu)
            return false;
        // A menu can be destroyed without its hide event reaching this filter; its null entry
        // would otherwise keep the list from becoming empty.
        open_.erase(
            std::remove_if(open_.begin(), open_.end(), [](const QPointer<QMenu>& m) { return m.isNull(); }),
            open_.end());
        const auto it = std::find(open_.begin(), open_.end(), menu);
        if (event->type() == QEvent::Show && it == open_.end())
            open_.push_back(menu);
        else if (event->type() == QEvent::Hide && it != open_.end())
            open_.erase(it);
        // With a sub-menu the count goes 1, 2, 1, 0: the scope starts at the first 1 and ends at
        // 0.
        if (!open_.empty() && !scope_)
            scope_ = std::make_unique<ModalScope>();
        else if (open_.empty() && scope_)
            scope_.reset(); // held-back timers fire once now
        return false;
    }
    bool anyOpen() const { return scope_ != nullptr; }

private:
    std::vector<QPointer<QMenu>> open_;
    std::unique_ptr<ModalScope> scope_;
};

MenuFilter* filter = nullptr;

} // namespace

namespace MenuTracking {

void install()
{
    // Without an application object nothing is installed, and a later call can still do it.
    if (filter || !QCoreApplication::instance())
        return;
    filter = new MenuFilter();
    filter->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

bool menuOpen()
{
    return filter && filter->anyOpen();
}

} // namespace MenuTracking
