/*
 * Forwards mouse presses to a delegate, picking the operation by the button's identifier. Two
 * file-wide flags, shared by all buttons, decide whether a press counts: enter and leave events
 * track the pointer, and the first press ever is let through regardless. Base press and release
 * handling is bypassed, so a mouse click emits no clicked() signal.
 */
#include "Controls/ButtonExpand.h"

#include "Controls/ButtonExpandOperator.h"

#include <QMouseEvent>

namespace {
bool g_pointerInside = false;
bool g_firstUseDone = false;
} // namespace

ButtonExpand::ButtonExpand(QWidget* parent) : QPushButton(parent) {}

bool ButtonExpand::pointerInside()
{
    return g_pointerInside;
}

bool ButtonExpand::firstUseDone()
{
    return g_firstUseDone;
}

void ButtonExpand::setButtonExpandDelegate(ButtonExpandOperator* delegate)
{
    m_delegate = delegate;
    m_delegateObject = dynamic_cast<QObject*>(delegate);
    // Tells a delegate that never was a QObject from one that has been destroyed, as the QPointer
    // is null in both cases. A delegate of the first sort must be reset by its owner before it
    // goes away.
    m_delegateIsObject = m_delegateObject != nullptr;
}

ButtonExpandOperator* ButtonExpand::buttonExpandDelegate() const
{
    if (m_delegateIsObject && !m_delegateObject)
        return nullptr;
    return m_delegate;
}

void ButtonExpand::enterEvent(QEnterEvent* event)
{
    g_pointerInside = true;
    QPushButton::enterEvent(event);
}

void ButtonExpand::leaveEvent(QEvent* event)
{
    g_pointerInside = false;
    QPushButton::leaveEvent(event);
}

void ButtonExpand::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (g_firstUseDone && !g_pointerInside)
        return;
    if (!g_firstUseDone) {
        g_firstUseDone = true;
        // The first press may come without an enter event, so the pointer is taken to be inside
        // from here until a leave event. Both flags change even when no delegate is set.
        g_pointerInside = true;
    }
    ButtonExpandOperator* delegate = buttonExpandDelegate();
    if (!delegate)
        return;
    if (m_identifier == "showViewSetButton")
        delegate->showView_buttonExpand_mouseDownOperator(event);
    else if (m_identifier == "searchViewSetButton")
        delegate->searchView_buttonExpand_mouseDownOperator(event);
    else if (m_identifier == "connectViewSetButton")
        delegate->connectView_buttonExpand_mouseDownOperator(event);
    else if (m_identifier == "castViewSetButton")
        delegate->castView_buttonExpand_mouseDownOperator(event);
}

void ButtonExpand::mouseReleaseEvent(QMouseEvent* event)
{
    // The base button's own click handling and action do not run.
    event->accept();
}
