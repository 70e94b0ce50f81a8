#pragma once

#include <QColor>
#include <QLineEdit>
#include <QRectF>

// A text field whose text is centred vertically, with its own caret and background colour.
class CustomTextFieldCell : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QColor insertionPointColor READ insertionPointColor WRITE setInsertionPointColor)
    Q_PROPERTY(QColor viewBackgroundColor READ viewBackgroundColor WRITE setViewBackgroundColor)
public:
    explicit CustomTextFieldCell(QWidget* parent = nullptr);

    QColor insertionPointColor() const { return m_insertionPointColor; }
    void setInsertionPointColor(const QColor& color);
    QColor viewBackgroundColor() const { return m_viewBackgroundColor; }
    void setViewBackgroundColor(const QColor& color);

    // The frame inset at top and bottom by floor(height/2 - (ascent - descent)).
    static QRectF adjustedFrameToVerticallyCenterText(const QRectF& frame, const QFont& font);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyColors();
    QColor m_insertionPointColor;
    QColor m_viewBackgroundColor;
};
