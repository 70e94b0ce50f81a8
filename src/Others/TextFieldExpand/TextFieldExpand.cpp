/*
 * Turns what happens in a line edit into calls on a delegate, with the identifier string deciding
 * which operation is called. The event handlers run the QLineEdit behaviour first, then look up
 * the delegate. Return and focus changes reach it at once; a mouse press is copied and reaches it
 * 0.1 seconds later through a timer. Identifier and delegate are read at the moment of delivery,
 * so both must be set before the user can act on the field.
 */
#include "Others/TextFieldExpand/TextFieldExpand.h"

#include "Others/TextFieldExpand/TextFieldExpandOperator.h"
#include "Platform/Log.h"
#include "Platform/Timer.h"

#include <QKeyEvent>
#include <QMouseEvent>

TextFieldExpand::TextFieldExpand(QWidget* parent) : QLineEdit(parent) {}

TextFieldExpand::~TextFieldExpand()
{
    // The callback of a click timer holds a bare this, so a pending one has to be stopped before
    // the field goes away.
    for (auto& timer : m_clickTimers)
        timer->invalidate();
}

void TextFieldExpand::setTextFieldExpandDelegate(TextFieldExpandOperator* delegate)
{
    m_delegate = delegate;
    m_delegateObject = dynamic_cast<QObject*>(delegate);
    // Kept apart because a null QPointer alone could mean a plain class or a QObject that has been
    // destroyed.
    m_delegateIsObject = m_delegateObject != nullptr;
}

TextFieldExpandOperator* TextFieldExpand::textFieldExpandDelegate() const
{
    if (m_delegateIsObject && !m_delegateObject)
        return nullptr;
    // A delegate that is not a QObject cannot be watched, so it must outlive its use here or be
    // cleared first.
    return m_delegate;
}

void TextFieldExpand::becomeFirstResponder()
{
    setFocus(Qt::OtherFocusReason);
}

void TextFieldExpand::keyReleaseEvent(QKeyEvent* event)
{
    QLineEdit::keyReleaseEvent(event);
    // Main Return and keypad Enter both count, and the owner gets 36 for either.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return;
    TextFieldExpandOperator* delegate = textFieldExpandDelegate();
    if (m_identifier == "showDeviceIpOrPinEdit") {
        VLOG_INFO("-- showDeviceIpOrPinEdit enterKeyUp");
        if (delegate)
            delegate->show_EnterKeyIsUpOperator(kReturnKeyCode);
    } else if (m_identifier == "searchDeviceIpOrPinEdit") {
        VLOG_INFO("-- searchDeviceIpOrPinEdit enterKeyUp");
        if (delegate)
            delegate->search_EnterKeyIsUpOperator(kReturnKeyCode);
    } else if (m_identifier == "modifyDeviceNameEdit") {
        VLOG_INFO("-- modifyDeviceNameEdit enterKeyUp");
        if (delegate)
            delegate->modifyDeviceName_EnterKeyIsUpOperator(kReturnKeyCode);
    } else if (m_identifier == "enterIpNameEdit") {
        VLOG_INFO("-- enterIpNameEdit enterKeyUp");
        if (delegate)
            delegate->enterPin_EnterKeyIsUpOperator(kReturnKeyCode);
    } else {
        VLOG_INFO("-- NSTextField enterKeyUp with identifer error --");
    }
}

void TextFieldExpand::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    TextFieldExpandOperator* delegate = textFieldExpandDelegate();
    if (m_identifier == "showDeviceIpOrPinEdit") {
        VLOG_INFO("-- showDeviceIpOrPinEdit becomeFirstResponder");
        if (delegate)
            delegate->show_becomeFirstResponderOperator();
    } else if (m_identifier == "searchDeviceIpOrPinEdit") {
        VLOG_INFO("-- searchDeviceIpOrPinEdit becomeFirstResponder");
        if (delegate)
            delegate->search_becomeFirstResponderOperator();
    } else if (!m_identifier.isEmpty()) {
        // Reached only with a non-empty identifier that has no focus operation, such as
        // modifyDeviceNameEdit; a field without an identifier stays quiet on focus-in.
        VLOG_INFO("-- NSTextField becomeFirstResponder with identifer error --");
    }
}

void TextFieldExpand::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    TextFieldExpandOperator* delegate = textFieldExpandDelegate();
    if (m_identifier == "showDeviceIpOrPinEdit") {
        VLOG_INFO("-- showDeviceIpOrPinEdit resignFirstResponder");
        if (delegate)
            delegate->show_resignFirstResponderOperator();
    } else if (m_identifier == "searchDeviceIpOrPinEdit") {
        VLOG_INFO("-- searchDeviceIpOrPinEdit resignFirstResponder");
        if (delegate)
            delegate->search_resignFirstResponderOperator();
    } else {
        VLOG_INFO("-- NSTextField resignFirstResponder with identifer error --");
    }
}

void TextFieldExpand::mousePressEvent(QMouseEvent* event)
{
    // Caret placement and selection stay with the field (the field editor's part of a click).
    QLineEdit::mousePressEvent(event);
    // Qt's event lives only as long as this handler, so the delayed callback holds a copy of its
    // own.
    std::shared_ptr<QMouseEvent> copy(event->clone());
    // Spent timers are removed at the next click, which keeps the list from growing with every
    // press.
    std::erase_if(m_clickTimers, [](const auto& timer) { return !timer->isValid(); });
    m_clickTimers.push_back(Timer::scheduled(0.1, false, [this, copy] { packMouseDownEvent(copy.get()); }));
}

void TextFieldExpand::packMouseDownEvent(QMouseEvent* event)
{
    TextFieldExpandOperator* delegate = textFieldExpandDelegate();
    if (m_identifier == "showDeviceIpOrPinEdit") {
        VLOG_INFO("-- showDeviceIpOrPinEdit mouseDown");
        if (delegate)
            delegate->show_TextFieldMouseDownOperator(event);
    } else if (m_identifier == "searchDeviceIpOrPinEdit") {
        VLOG_INFO("-- searchDeviceIpOrPinEdit mouseDown");
        if (delegate)
            delegate->search_TextFieldMouseDownOperator(event);
    } else {
        VLOG_INFO("-- NSTextField mouseDown with identifer error --");
    }
}
