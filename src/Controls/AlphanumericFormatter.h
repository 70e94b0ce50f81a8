#pragma once

#include <QString>
#include <QValidator>
#include <cstdint>

class QLineEdit;

// Filters typing in a receiver field: letters and digits, and the dot where the field takes an
// address; the length limit comes from the screen. The value is handed on in upper case.
class AlphanumericFormatter : public QValidator
{
    Q_OBJECT
public:
    void setInputMaxLength(int32_t length) { m_inputMaxLength = length; }
    int32_t getInputMaxLength() const { return m_inputMaxLength; }

    // One edit: the proposed text and caret, and where the selection began before the edit.
    // The error text is filled when the edit is refused for a character.
    bool isPartialStringValid(const QString& proposed, int proposedCaret, const QString& original,
                              int originalSelectionStart, QString* error) const;
    // The field's value: the text in upper case.
    QString getObjectValue(const QString& text) const { return text.toUpper(); }
    QString stringForObjectValue(const QString& value) const { return value; }

    // Installs the formatter on a field: every edit is checked, and the field shows the value
    // once editing ends.
    void attach(QLineEdit* field);

    State validate(QString& input, int& pos) const override;

protected:
    AlphanumericFormatter(bool dotAllowed, QObject* parent);
    static bool isAllowed(QChar c, bool dotAllowed);

private:
    const bool m_dotAllowed;
    int32_t m_inputMaxLength = 0;
    mutable QString m_previous;
};
