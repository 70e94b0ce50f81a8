#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class TextFieldExpandOperator;
class Timer;

// The text field of the address-or-PIN entry, the device-name window and the password window:
// Return, focus changes and clicks go to the owner's operations chosen by the identifier.
class TextFieldExpand : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier)
public:
    // The key code the owners receive for Return.
    static constexpr int kReturnKeyCode = 36;

    explicit TextFieldExpand(QWidget* parent = nullptr);
    ~TextFieldExpand() override;

    // Weak: when the delegate is a QObject that goes away, nothing is delivered.
    void setTextFieldExpandDelegate(TextFieldExpandOperator* delegate);
    TextFieldExpandOperator* textFieldExpandDelegate() const;
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }

    // Makes the field the keyboard focus of its window.
    void becomeFirstResponder();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void packMouseDownEvent(QMouseEvent* event);

    TextFieldExpandOperator* m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
    QString m_identifier;
    std::vector<std::unique_ptr<Timer>> m_clickTimers;
};
