#pragma once

class QMouseEvent;

// Events of a TextFieldExpand for its owner; every operation is optional.
class TextFieldExpandOperator
{
public:
    virtual ~TextFieldExpandOperator() = default;
    virtual void show_becomeFirstResponderOperator() {}
    virtual void show_resignFirstResponderOperator() {}
    virtual void show_TextFieldMouseDownOperator(QMouseEvent* /*event*/) {}
    virtual void show_EnterKeyIsUpOperator(int /*keyCode*/) {}
    virtual void search_becomeFirstResponderOperator() {}
    virtual void search_resignFirstResponderOperator() {}
    virtual void search_TextFieldMouseDownOperator(QMouseEvent* /*event*/) {}
    virtual void search_EnterKeyIsUpOperator(int /*keyCode*/) {}
    virtual void modifyDeviceName_EnterKeyIsUpOperator(int /*keyCode*/) {}
    virtual void enterPin_EnterKeyIsUpOperator(int /*keyCode*/) {}
};
