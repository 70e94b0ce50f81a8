#pragma once

#include <QLineEdit>

// Gets the key releases of the preview's hidden input field.
class TextFieldInputOperator
{
public:
    virtual ~TextFieldInputOperator() = default;
    // A Qt key code (Qt::Key).
    virtual void normal_inputKey(int key) { (void)key; }
};

// The invisible field that takes the typing of a preview window. Every key release goes to its
// delegate and no further.
class TextFieldInput : public QLineEdit
{
    Q_OBJECT
public:
    explicit TextFieldInput(QWidget* parent = nullptr);
    void setTextFieldInputDelegate(TextFieldInputOperator* delegate) { m_delegate = delegate; }

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    TextFieldInputOperator* m_delegate = nullptr;
};
