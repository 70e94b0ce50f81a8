#pragma once

#include <QLabel>
#include <QRectF>

// A label whose text is centred vertically when it is lower than its title rectangle; white
// while its row is highlighted on a dark background.
class VerticalTextFieldCell : public QLabel
{
    Q_OBJECT
public:
    enum BackgroundStyle
    {
        Light = 0,
        Dark = 1
    };

    explicit VerticalTextFieldCell(QWidget* parent = nullptr);

    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    void setBackgroundStyle(int style);
    int backgroundStyle() const { return m_backgroundStyle; }
    // Whether the text is drawn white now.
    bool drawsWhite() const { return m_highlighted && m_backgroundStyle == Dark; }

    // The title rectangle for the bounds, given the base rectangle and the text's height in it.
    static QRectF titleRectForBounds(const QRectF& bounds, const QRectF& base, double textHeight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_highlighted = false;
    int m_backgroundStyle = Light;
};
