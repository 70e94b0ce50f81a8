#pragma once

#include <QPointer>
#include <QPushButton>
#include <QString>

class ButtonExpandOperator;

// The gear (settings) button of the list, search, session and cast screens: a mouse-down
// goes to the owner's operation chosen by the button's identifier.
class ButtonExpand : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier)
public:
    explicit ButtonExpand(QWidget* parent = nullptr);

    // Weak: when the delegate is a QObject that goes away, nothing is delivered.
    void setButtonExpandDelegate(ButtonExpandOperator* delegate);
    ButtonExpandOperator* buttonExpandDelegate() const;
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }

    // The flags shared by every ButtonExpand.
    static bool pointerInside();
    static bool firstUseDone();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ButtonExpandOperator* m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    bool m_delegateIsObject = false;
    QString m_identifier;
};
