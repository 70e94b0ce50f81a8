/*
 * Checks each edit of a line edit by looking only at the characters it inserted. validate() works
 * out that range by comparing the new text with m_previous, the last accepted text, and
 * isPartialStringValid() judges it. attach() sets the starting text and normalises the field when
 * editing ends.
 */
#include "Controls/AlphanumericFormatter.h"

#include <QLineEdit>
#include <algorithm>

AlphanumericFormatter::AlphanumericFormatter(bool dotAllowed, QObject* parent)
    : QValidator(parent), m_dotAllowed(dotAllowed)
{}

bool AlphanumericFormatter::isAllowed(QChar c, bool dotAllowed)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           (dotAllowed && u == '.');
}

bool AlphanumericFormatter::isPartialStringValid(const QString& proposed, int proposedCaret,
                                                 const QString& /*original*/, int originalSelectionStart,
                                                 QString* error) const
{
    if (error)
        error->clear();
    if (proposed.isEmpty())
        return true;
    // The limit starts at 0, so until setInputMaxLength() is called only empty text passes. A
    // refusal for length leaves the error text empty.
    if (proposed.size() > m_inputMaxLength)
        return false;
    const int from = std::clamp(originalSelectionStart, 0, int(proposed.size()));
    const int to = std::clamp(proposedCaret, from, int(proposed.size()));
    for (int i = from; i < to; ++i) {
        if (!isAllowed(proposed.at(i), m_dotAllowed)) {
            if (error)
                *error = QString::fromUtf8("不是数字和字母");
            return false;
        }
    }
    return true;
}

QValidator::State AlphanumericFormatter::validate(QString& input, int& pos) const
{
    // Qt hands over only the proposed text: the inserted part is what differs from the last
    // accepted text, between their common start and the caret.
    int start = 0;
    const int common = std::min(input.size(), m_previous.size());
    while (start < common && input.at(start) == m_previous.at(start))
        ++start;
    // With "AB" accepted and "-" typed after the A, the input is "A-B", the caret 2 and start 1,
    // so only index 1 is checked and the edit is refused.
    if (!isPartialStringValid(input, std::max(pos, start), m_previous, std::min(start, int(pos)), nullptr))
        return Invalid;
    m_previous = input;
    return Acceptable;
}

// One formatter remembers one text, so each field needs its own.
void AlphanumericFormatter::attach(QLineEdit* field)
{
    m_previous = field->text();
    field->setValidator(this);
    connect(field, &QLineEdit::editingFinished, this, [this, field] {
        const QString shown = stringForObjectValue(getObjectValue(field->text()));
        if (shown != field->text()) {
            // Updated before setText(), so a validation of the new text finds no difference from
            // the accepted one.
            m_previous = shown;
            field->setText(shown);
        }
    });
}
