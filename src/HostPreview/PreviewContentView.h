#pragma once

#include <QWidget>
#include <functional>

class QMouseEvent;

// The content view of a preview window: hands its mouse, hover and size events to the window's
// controller, and keeps its children (picture, annotation view) covering it.
class PreviewContentView : public QWidget
{
    Q_OBJECT
public:
    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual void mouseEntered() {}
        virtual void mouseExited() {}
        virtual void mouseMoved(QMouseEvent*) {}
        virtual void mouseDragged(QMouseEvent*) {}
        virtual void mouseDown(QMouseEvent*) {}
        virtual void mouseUp(QMouseEvent*) {}
        virtual void rightMouseUp(QMouseEvent*) {}
        virtual void contentResized() {}
    };

    explicit PreviewContentView(QWidget* parent = nullptr);
    void setHandler(Handler* handler) { m_handler = handler; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Handler* m_handler = nullptr;
};
