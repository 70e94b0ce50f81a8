/*
 * Passes the code of each key release to the delegate, if one is set, and accepts the event so
 * parent widgets don't get it.
 */
#include "HostPreview/TextFieldInput.h"

#include <QKeyEvent>

TextFieldInput::TextFieldInput(QWidget* parent) : QLineEdit(parent) {}

void TextFieldInput::keyReleaseEvent(QKeyEvent* event)
{
    if (m_delegate)
        m_delegate->normal_inputKey(event->key());
    event->accept();
}
