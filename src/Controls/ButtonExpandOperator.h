#pragma once

class QMouseEvent;

// The owning screen of a gear button hears its mouse-down through this.
class ButtonExpandOperator
{
public:
    virtual ~ButtonExpandOperator() = default;
    virtual void searchView_buttonExpand_mouseDownOperator(QMouseEvent* event) = 0;
    virtual void showView_buttonExpand_mouseDownOperator(QMouseEvent* event) = 0;
    virtual void connectView_buttonExpand_mouseDownOperator(QMouseEvent* event) = 0;
    virtual void castView_buttonExpand_mouseDownOperator(QMouseEvent* event) = 0;
};
