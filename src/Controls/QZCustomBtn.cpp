/*
 * Paints a button from a default and a selected set of attributes and calls a named method on a
 * target object when it is clicked. The setters store a value and request a repaint through
 * setNeedsDisplay. The mouse handlers drive m_mouseDown, from which currentLook picks the
 * attributes that paintEvent draws. A release inside the button ends the press and then looks up
 * the action in the meta-object of the target.
 */
#include "Controls/QZCustomBtn.h"

#include <QFontMetricsF>
#include <QLineF>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <vector>

namespace {
// The result tells a setter whether anything changed, so that equal values cost no repaint.
template <typename T> bool assignIfDifferent(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
// Fonts and images compare by identity: a new object counts as a change.
bool samePixmap(const QPixmap& a, const QPixmap& b)
{
    // Copies of one pixmap share a cache key until one of them is modified.
    return a.cacheKey() == b.cacheKey();
}
} // namespace

QZCustomBtn::QZCustomBtn(QWidget* parent) : QWidget(parent)
{
    // With WA_Hover on, Qt would repaint the widget each time the pointer enters or leaves; the
    // look here depends on the press alone.
    setAttribute(Qt::WA_Hover, false);
}

// Without a parent widget a request is neither counted nor scheduled. m_redrawRequests counts
// requests, not paints: Qt merges update() calls, so three setters in a row add 3 but may lead to
// one paintEvent.
void QZCustomBtn::setNeedsDisplay()
{
    if (!parentWidget())
        return;
    ++m_redrawRequests;
    update();
}

void QZCustomBtn::setTarget(QObject* target)
{
    if (m_target == target)
        return;
    m_target = target;
    setNeedsDisplay();
}

// Takes the bare method name, without parentheses: mouseReleaseEvent appends the signature itself,
// turning "open" into "open(QZCustomBtn*)" or "open()".
void QZCustomBtn::setAction(const QByteArray& action)
{
    if (assignIfDifferent(m_action, action))
        setNeedsDisplay();
}

void QZCustomBtn::setRadius(double radius)
{
    if (assignIfDifferent(m_radius, radius))
        setNeedsDisplay();
}

void QZCustomBtn::setRectCorners(int corners)
{
    if (assignIfDifferent(m_rectCorners, corners))
        setNeedsDisplay();
}

void QZCustomBtn::setDefaultTitle(const QString& title)
{
    if (assignIfDifferent(m_defaultTitle, title))
        setNeedsDisplay();
}

void QZCustomBtn::setSelectedTitle(const QString& title)
{
    if (assignIfDifferent(m_selectedTitle, title))
        setNeedsDisplay();
}

void QZCustomBtn::setDefaultFont(const QFont& font)
{
    // There is no equality test here, so setting an equal font again still requests a repaint.
    m_defaultFont = font;
    setNeedsDisplay();
}

void QZCustomBtn::setSelectedFont(const QFont& font)
{
    m_selectedFont = font;
    setNeedsDisplay();
}

void QZCustomBtn::setDefaultTitleColor(const QColor& color)
{
    if (assignIfDifferent(m_defaultTitleColor, color))
        setNeedsDisplay();
}

void QZCustomBtn::setSelectedTitleColor(const QColor& color)
{
    if (assignIfDifferent(m_selectedTitleColor, color))
        setNeedsDisplay();
}

void QZCustomBtn::setDefaultBackgroundImage(const QPixmap& image)
{
    if (samePixmap(m_defaultBackgroundImage, image))
        return;
    m_defaultBackgroundImage = image;
    setNeedsDisplay();
}

void QZCustomBtn::setSelectedBackgroundImage(const QPixmap& image)
{
    if (samePixmap(m_selectedBackgroundImage, image))
        return;
    m_selectedBackgroundImage = image;
    setNeedsDisplay();
}

void QZCustomBtn::setDefaultBackgroundColor(const QColor& color)
{
    if (assignIfDifferent(m_defaultBackgroundColor, color))
        setNeedsDisplay();
}

void QZCustomBtn::setSelectedBackgroundColor(const QColor& color)
{
    if (assignIfDifferent(m_selectedBackgroundColor, color))
        setNeedsDisplay();
}

void QZCustomBtn::setTextAlignment(int alignment)
{
    if (assignIfDifferent(m_textAlignment, alignment))
        setNeedsDisplay();
}

void QZCustomBtn::setTextUnderLineStyle(int style)
{
    if (assignIfDifferent(m_textUnderLineStyle, style))
        setNeedsDisplay();
}

// Each attribute falls back on its own: a pressed button with only a selected title set shows that
// title in the default font and colours. Where the default is missing too, fixed values step in,
// so the title is never empty and both colours are valid.
QZCustomBtn::Look QZCustomBtn::currentLook() const
{
    Look look;
    const bool pressed = m_mouseDown;
    look.title = pressed && !m_selectedTitle.isEmpty() ? m_selectedTitle : m_defaultTitle;
    const std::optional<QFont> font = pressed && m_selectedFont ? m_selectedFont : m_defaultFont;
    const QColor titleColor =
        pressed && m_selectedTitleColor.isValid() ? m_selectedTitleColor : m_defaultTitleColor;
    const QColor background =
        pressed && m_selectedBackgroundColor.isValid() ? m_selectedBackgroundColor : m_defaultBackgroundColor;
    const QPixmap image =
        pressed && !m_selectedBackgroundImage.isNull() ? m_selectedBackgroundImage : m_defaultBackgroundImage;
    if (look.title.isEmpty())
        look.title = QString::fromUtf8("按钮");
    if (font) {
        look.font = *font;
    } else {
        look.font = QFont();
        look.font.setPointSizeF(17);
    }
    look.titleColor = titleColor.isValid() ? titleColor : QColor(Qt::black);
    if (!image.isNull())
        look.backgroundImage = image;
    look.fillColor = background.isValid() ? background : QColor(Qt::transparent);
    return look;
}

// A corners value of 0 gives a plain rectangle and -1 rounds all four corners; other values are
// read as a mask of corner bits.
QPainterPath QZCustomBtn::backgroundPath(const QRectF& b, int corners, double radius)
{
    QPainterPath path;
    if (corners == 0) {
        path.addRect(b);
        return path;
    }
    if (corners == -1) {
        path.addRoundedRect(b, radius, radius);
        return path;
    }
    // A corner whose bit is clear gets radius 0: its arc has an empty square and adds nothing, so
    // the two edges meet in a sharp corner.
    auto r = [&](int bit) { return (corners & bit) ? radius : 0.0; };
    const double tl = r(TopLeft), tr = r(TopRight), bl = r(BottomLeft), br = r(BottomRight);
    // Counter-clockwise on screen from the top right corner.
    path.moveTo(b.right(), b.top() + tr);
    // Qt measures arc angles counter-clockwise from three o'clock, so each quarter arc begins
    // where the line before it ends. The start angles 0, 90, 180 and 270 belong to this order of
    // corners.
    path.arcTo(QRectF(b.right() - 2 * tr, b.top(), 2 * tr, 2 * tr), 0, 90);
    path.lineTo(b.left() + tl, b.top());
    path.arcTo(QRectF(b.left(), b.top(), 2 * tl, 2 * tl), 90, 90);
    path.lineTo(b.left(), b.bottom() - bl);
    path.arcTo(QRectF(b.left(), b.bottom() - 2 * bl, 2 * bl, 2 * bl), 180, 90);
    path.lineTo(b.right() - br, b.bottom());
    path.arcTo(QRectF(b.right() - 2 * br, b.bottom() - 2 * br, 2 * br, 2 * br), 270, 90);
    path.closeSubpath();
    return path;
}

// Alignment 0 is left, 1 is centred and any other value is right. A text of 40 x 20 in a view of
// 100 x 30 gets x = 0, 30 or 60, and y = 5 in each case.
QRectF QZCustomBtn::textRect(const QSizeF& view, const QSizeF& text, int alignment)
{
    double x = view.width() - text.width();
    if (alignment == 0)
        x = 0;
    else if (alignment == 1)
        x = (view.width() - text.width()) / 2;
    return {x, (view.height() - text.height()) / 2, text.width(), text.height()};
}

void QZCustomBtn::paintEvent(QPaintEvent*)
{
    const Look look = currentLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = backgroundPath(rect(), m_rectCorners, m_radius);
    // A pixmap brush repeats its image instead of stretching it, so one smaller than the button is
    // tiled.
    if (look.backgroundImage)
        p.fillPath(path, QBrush(*look.backgroundImage));
    else
        p.fillPath(path, look.fillColor);

    QFont font = look.font;
    // Single lines come from the font; the doubled ones are drawn below.
    font.setUnderline(m_textUnderLineStyle == 1);
    font.setStrikeOut(m_textUnderLineStyle == 3);
    // The document serves only to measure the wrapped title, which textRect needs to centre it
    // vertically; drawText does the drawing. Its default margin would otherwise count as part of
    // the text size.
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(font);
    doc.setTextWidth(width());
    doc.setPlainText(look.title);
    const QSizeF textSize(std::min<double>(doc.idealWidth(), width()), doc.size().height());
    const QRectF where = textRect(size(), textSize, m_textAlignment);
    p.setFont(font);
    p.setPen(look.titleColor);
    p.drawText(where, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, look.title);
    const std::vector<QLineF> lines = doubleLines(look.title, font, where, m_textUnderLineStyle);
    if (!lines.empty()) {
        QPen pen(look.titleColor);
        pen.setWidthF(std::max(1.0, QFontMetricsF(font).lineWidth()));
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        // Keeps the thin horizontal lines crisp instead of smearing them over two pixel rows.
        p.setRenderHint(QPainter::Antialiasing, false);
        for (const QLineF& line : lines)
            p.drawLine(line);
    }
}

// Only styles 2 (double underline) and 4 (double strike-out) yield lines. The title is wrapped
// again at the width of its frame, because each wrapped row needs its own pair, as long as the
// words in that row.
std::vector<QLineF> QZCustomBtn::doubleLines(const QString& title, const QFont& font, const QRectF& where,
                                             int style)
{
    std::vector<QLineF> lines;
    if (style != 2 && style != 4)
        return lines;
    const QFontMetricsF metrics(font);
    const double width = std::max(1.0, metrics.lineWidth());
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line has no height, ascent or text width until its width is set, so this comes before
        // the measurements below.
        line.setLineWidth(where.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
        const double baseline = where.top() + line.y() + line.ascent();
        const double left = where.left() + line.x();
        const double right = left + line.naturalTextWidth();
        // Two lines a line-width apart: under the baseline, or either side of the strike-out.
        const double first =
            style == 2 ? baseline + metrics.underlinePos() : baseline - metrics.strikeOutPos() - width;
        // For style 4 with width 1, a baseline at 20 and a strike-out position of 5, the lines lie
        // at 14 and 17, on either side of 15.
        const double second = first + 2 * width + 1;
        lines.emplace_back(left, first, right, first);
        lines.emplace_back(left, second, right, second);
    }
    layout.endLayout();
    return lines;
}

void QZCustomBtn::enterEvent(QEnterEvent*)
{
    if (m_isHandCursor)
        setCursor(Qt::PointingHandCursor);
}

void QZCustomBtn::leaveEvent(QEvent*)
{
    if (m_isHandCursor)
        setCursor(Qt::ArrowCursor);
}

void QZCustomBtn::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press makes this widget the mouse grabber, so the release arrives here even
    // when the pointer has left the button.
    event->accept();
    if (rect().contains(event->position().toPoint())) {
        m_mouseDown = true;
        setNeedsDisplay();
    }
}

void QZCustomBtn::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_mouseDown)
        return;
    // Cleared before the action runs, so the method called finds the button already released. A
    // release outside the bounds still restores the default look but calls nothing.
    m_mouseDown = false;
    setNeedsDisplay();
    if (!rect().contains(event->position().toPoint()) || !m_target || m_action.isEmpty())
        return;
    // The meta-object knows slots, signals and Q_INVOKABLE methods, not ordinary member functions.
    // The form that takes the button is tried first and wins if both exist; if neither does, the
    // click has no effect.
    const QMetaObject* meta = m_target->metaObject();
    if (meta->indexOfMethod(m_action + "(QZCustomBtn*)") >= 0)
        QMetaObject::invokeMethod(m_target, m_action.constData(), Q_ARG(QZCustomBtn*, this));
    else if (meta->indexOfMethod(m_action + "()") >= 0)
        QMetaObject::invokeMethod(m_target, m_action.constData());
}
