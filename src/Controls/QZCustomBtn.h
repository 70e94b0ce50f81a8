#pragma once

#include <QColor>
#include <QFont>
#include <QLineF>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

// A plain view that draws itself as a button: a filled, optionally rounded background, a
// title with an optional underline or strike-through, a pressed look, an optional hand cursor,
// and a target and action fired by a click released inside it.
class QZCustomBtn : public QWidget
{
    Q_OBJECT
public:
    // rectCorners: 0 square, -1 all four rounded, else a mask of the corners below.
    enum Corner
    {
        TopLeft = 1,
        TopRight = 2,
        BottomLeft = 4,
        BottomRight = 8
    };

    // What one drawing uses, after the pressed look and the fallbacks are applied.
    struct Look
    {
        QString title;
        QFont font;
        QColor titleColor;
        std::optional<QPixmap> backgroundImage; // tiled when present
        QColor fillColor;                       // used when there is no image
    };

    explicit QZCustomBtn(QWidget* parent = nullptr);

    // The target's method named `action`, taking QZCustomBtn* or nothing, is invoked on a click.
    void setTarget(QObject* target);
    QObject* target() const { return m_target; }
    void setAction(const QByteArray& action);
    QByteArray action() const { return m_action; }

    void setIsHandCursor(bool on) { m_isHandCursor = on; }
    bool isHandCursor() const { return m_isHandCursor; }
    void setRadius(double radius);
    double radius() const { return m_radius; }
    void setRectCorners(int corners);
    int rectCorners() const { return m_rectCorners; }
    void setDefaultTitle(const QString& title);
    void setSelectedTitle(const QString& title);
    void setDefaultFont(const QFont& font);
    void setSelectedFont(const QFont& font);
    void setDefaultTitleColor(const QColor& color);
    void setSelectedTitleColor(const QColor& color);
    void setDefaultBackgroundImage(const QPixmap& image);
    void setSelectedBackgroundImage(const QPixmap& image);
    void setDefaultBackgroundColor(const QColor& color);
    void setSelectedBackgroundColor(const QColor& color);
    void setTextAlignment(int alignment); // 0 left, 1 centred, other right
    int textAlignment() const { return m_textAlignment; }
    void setTextUnderLineStyle(int style); // 0 plain, 1/2 single/double underline, 3/4 strike-through
    int textUnderLineStyle() const { return m_textUnderLineStyle; }

    bool isPressed() const { return m_mouseDown; }
    Look currentLook() const;
    // The background outline for the bounds (Qt coordinates, y down).
    static QPainterPath backgroundPath(const QRectF& bounds, int rectCorners, double radius);
    // Where the title goes for a text of the given size.
    static QRectF textRect(const QSizeF& view, const QSizeF& text, int alignment);
    // The two lines of a double underline (2) or double strike-through (4) under each laid-out
    // line of the title; none for the other styles.
    static std::vector<QLineF> doubleLines(const QString& title, const QFont& font, const QRectF& where,
                                           int style);
    // Marks the whole view for redrawing, only while it has a parent.
    void setNeedsDisplay();
    int redrawRequests() const { return m_redrawRequests; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<QObject> m_target;
    QByteArray m_action;
    bool m_isHandCursor = false;
    bool m_mouseDown = false;
    double m_radius = 0;
    int m_rectCorners = 0;
    QString m_defaultTitle, m_selectedTitle;
    std::optional<QFont> m_defaultFont, m_selectedFont;
    QColor m_defaultTitleColor, m_selectedTitleColor;
    QPixmap m_defaultBackgroundImage, m_selectedBackgroundImage;
    QColor m_defaultBackgroundColor, m_selectedBackgroundColor;
    int m_textAlignment = 0;
    int m_textUnderLineStyle = 0;
    int m_redrawRequests = 0;
};
