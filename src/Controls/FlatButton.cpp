/*
 * Draws a push or toggle button by hand: a rounded background, an image used as a mask, a title
 * and a border. Each part has an off and an on colour in m_colors, a target in m_model and the
 * colour on screen in m_shown. setState and the colour setters go through animateColorWithState,
 * which brings m_shown to m_model at once or over a duration. The layout setters recompute
 * m_imageFrame and m_titleFrame, which paintEvent reads. The mouse handlers flip the state and
 * emit clicked themselves, without the press handling of QPushButton.
 */
#include "Controls/FlatButton.h"

#include "Toolbox/VorlixGlobal.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

namespace {
// One flag for all flat buttons: entering any sets it, leaving any clears it.
bool g_pointerInside = false;
// 0.85 * 255 is 216.75, which int cuts to an alpha of 216.
const QColor kConnectHover(2, 101, 145, int(0.85 * 255));
const QColor kConnectRest(159, 159, 159, int(0.85 * 255));
const QColor kDefaultBorder(190, 190, 190);
const QColor kDefaultFace(255, 255, 255);
const QColor kDefaultPressedFace(230, 230, 230);
const QColor kDefaultInk(51, 51, 51);
} // namespace

// Without hugs the image sits s away from its edge; with hugs, image and title are centred as one
// block with 2 * s between them. For ImageLeft with W 100, iw 20, tw 40 and s 4 the image starts
// at 20 - 4 = 16 and ends at 36, while titleFrame starts the title at 40 + 4 = 44: a gap of 8.
QPointF FlatButton::imageOrigin(int position, const Geometry& g)
{
    double x = 0, y = 0;
    switch (position) {
    case ImageOnly:
    case ImageOverlaps:
        x = (g.W - g.iw) / 2;
        y = (g.H - g.ih) / 2;
        break;
    case ImageLeft:
    case ImageLeading:
        x = g.hugs ? (g.W - g.iw - g.tw) / 2 - g.s : g.s;
        y = (g.H - g.ih) / 2;
        break;
    case ImageRight:
    case ImageTrailing:
        x = g.hugs ? (g.W - g.iw + g.tw) / 2 + g.s : g.W - g.iw - g.s;
        y = (g.H - g.ih) / 2;
        break;
    case ImageBelow:
        x = (g.W - g.iw) / 2;
        y = g.hugs ? (g.H - g.ih + g.th) / 2 + g.s : g.H - g.ih - g.s;
        break;
    case ImageAbove:
        x = (g.W - g.iw) / 2;
        y = g.hugs ? (g.H - g.ih - g.th) / 2 - g.s : g.s;
        break;
    default:
        break;
    }
    return {std::round(x), std::round(y)};
}

// Places the title on the side opposite the image, so its cases pair with those of imageOrigin;
// changing a formula in one alone shifts the gap or makes the two overlap.
QRectF FlatButton::titleFrame(int position, const Geometry& g, bool zhHansCN)
{
    double x = 0, y = 0;
    switch (position) {
    case NoImage:
        x = (g.W - g.tw) / 2;
        y = (g.H - g.th) / 2 - (zhHansCN ? 3 : 0);
        break;
    case ImageLeft:
    case ImageLeading:
        x = g.hugs ? (g.W + g.iw - g.tw) / 2 + g.s : g.W - g.tw - g.s;
        y = (g.H - g.th) / 2;
        break;
    case ImageRight:
    case ImageTrailing:
        x = g.hugs ? (g.W - g.iw - g.tw) / 2 - g.s : g.s;
        y = (g.H - g.th) / 2;
        break;
    case ImageBelow:
        x = (g.W - g.tw) / 2;
        y = g.hugs ? (g.H - g.ih - g.th) / 2 - g.s : g.s;
        break;
    case ImageAbove:
        x = (g.W - g.tw) / 2;
        y = g.hugs ? (g.H + g.ih - g.th) / 2 + g.s : g.H - g.th - g.s;
        break;
    case ImageOverlaps:
        x = (g.W - g.tw) / 2;
        y = (g.H - g.th) / 2;
        break;
    default:
        break;
    }
    // The size is rounded up because drawText clips to the frame: a text 40.3 wide needs 41. The
    // extra height of 2 applies to every position, the upward shift of 3 to NoImage alone.
    return {std::round(x), std::round(y), std::ceil(g.tw), std::ceil(g.th) + (zhHansCN ? 2 : 0)};
}

bool FlatButton::pointerInside()
{
    return g_pointerInside;
}

FlatButton::FlatButton(QWidget* parent) : QPushButton(parent)
{
    // Until a screen sets its own colours the button is a plain readable one (grey frame,
    // white face, dark title), never a bare coloured box without text.
    m_colors[Border] = {kDefaultBorder, kDefaultBorder};
    m_colors[Background] = {kDefaultFace, kDefaultPressedFace};
    m_colors[Image] = {kDefaultInk, kDefaultInk};
    m_colors[Title] = {kDefaultInk, kDefaultInk};
    // The state starts at 0, so the layers take their off colours directly, with no animation.
    for (int part = Border; part <= Title; ++part)
        m_model[part] = m_colors[part][0];
    m_shown = m_model;
    m_borderWidth = 1.0;
    m_cornerRadius = 4.0;
    m_alpha = isEnabled() ? 1.0 : 0.5;
    setFlat(true);
    // Without tracking, moves arrive only while a mouse button is held, so mouseMoveEvent sees
    // drags and not plain hovering.
    setMouseTracking(false);
    setupImageLayer();
    setupTitleLayer();
}

FlatButton::~FlatButton()
{
    // Has to happen while m_shown still exists, because the animations write to it; as child
    // objects they would otherwise outlive the members.
    removeAllAnimations();
}

void FlatButton::setMomentary(bool momentary)
{
    m_momentary = momentary;
    animateColorWithState(m_state);
}

void FlatButton::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void FlatButton::setBorderWidth(double width)
{
    m_borderWidth = width;
    update();
}

void FlatButton::setSpacing(double spacing)
{
    m_spacing = spacing;
    setupImageLayer();
    setupTitleLayer();
}

// Repeating the current state starts no new fade, but it does cut a running one to its end colour.
void FlatButton::setState(int state)
{
    m_state = state;
    animateColorWithState(state);
}

void FlatButton::setImagePosition(int position)
{
    m_imagePosition = position;
    setupImageLayer();
    setupTitleLayer();
}

void FlatButton::setImageHugsTitle(bool hugs)
{
    m_hugs = hugs;
    setupImageLayer();
    setupTitleLayer();
}

void FlatButton::setTitle(const QString& title)
{
    setText(title);
    setupTitleLayer();
}

void FlatButton::setImage(const QPixmap& image)
{
    m_image = image;
    setupImageLayer();
}

// Setting the colour of the column not in use, such as an on colour in state 0, only stores it for
// later. The call still ends running fades on all four parts.
void FlatButton::setPartColor(Part part, bool highlight, const QColor& color)
{
    m_colors[part][highlight ? 1 : 0] = color;
    animateColorWithState(m_state);
}

// A finished animation stays in m_animations until the next removeAllAnimations, so a non-null
// pointer alone does not mean that the colour is still changing.
bool FlatButton::isAnimating(Part part) const
{
    return m_animations[part] && m_animations[part]->state() == QAbstractAnimation::Running;
}

void FlatButton::removeAllAnimations()
{
    for (int part = Border; part <= Title; ++part) {
        if (QVariantAnimation* animation = m_animations[part]) {
            animation->stop();
            delete animation;
            m_animations[part] = nullptr;
        }
        // Without its animation a layer shows its model value.
        m_shown[part] = m_model[part];
    }
    update();
}

void FlatButton::animateColorWithState(int state)
{
    // animateLayer relies on this: it overwrites the animation slot without deleting an old entry,
    // and it starts from m_shown, which now equals m_model. A fade interrupted halfway therefore
    // jumps to its end before the next one begins.
    removeAllAnimations();
    const bool on = state == 1;
    const double duration = on ? m_onDuration : m_offDuration;
    const int column = on ? 1 : 0;
    for (int part = Border; part <= Title; ++part)
        animateLayer(static_cast<Part>(part), m_colors[part][column], duration);
}

void FlatButton::animateLayer(Part part, const QColor& color, double duration)
{
    if (m_model[part] == color)
        return;
    // Stored before the fade starts, so layerColor gives the end colour at once while shownColor
    // is still on its way.
    m_model[part] = color;
    if (duration <= 0) {
        m_shown[part] = color;
        update();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(m_shown[part]);
    animation->setEndValue(color);
    // Durations are held in seconds and Qt takes milliseconds: 0.25 becomes 250.
    animation->setDuration(int(duration * 1000));
    connect(animation, &QVariantAnimation::valueChanged, this, [this, part](const QVariant& value) {
        m_shown[part] = value.value<QColor>();
        update();
    });
    m_animations[part] = animation;
    animation->start();
}

FlatButton::Geometry FlatButton::geometryNow() const
{
    Geometry g;
    g.W = width();
    g.H = height();
    if (!m_image.isNull()) {
        // Layout works in logical units: a 40 x 40 pixmap with a device pixel ratio of 2 counts as
        // 20 x 20. A missing image or title keeps size 0.
        const QSizeF size = m_image.deviceIndependentSize();
        g.iw = size.width();
        g.ih = size.height();
    }
    if (!text().isEmpty()) {
        const QSizeF size = QFontMetricsF(font()).size(Qt::TextSingleLine, text());
        g.tw = size.width();
        g.th = size.height();
    }
    g.s = m_spacing;
    g.hugs = m_hugs;
    return g;
}

void FlatButton::setupImageLayer()
{
    if (m_image.isNull() || m_imagePosition == NoImage) {
        // An empty frame is what tells paintEvent to skip the image.
        m_imageFrame = QRectF();
    } else {
        const Geometry g = geometryNow();
        m_imageFrame = QRectF(imageOrigin(m_imagePosition, g), QSizeF(g.iw, g.ih));
    }
    update();
}

// Separate from setupTitleLayer because paintEvent calls it, and an update() during painting would
// schedule yet another paint. The text is recorded even when the frame ends up empty, so that
// paintEvent does not repeat the layout each time.
void FlatButton::layOutTitle()
{
    m_titleFrameText = text();
    if (text().isEmpty() || m_imagePosition == ImageOnly)
        m_titleFrame = QRectF();
    else
        m_titleFrame =
            titleFrame(m_imagePosition, geometryNow(), VorlixGlobal::getLanguage() == "zh-Hans-CN");
}

void FlatButton::setupTitleLayer()
{
    layOutTitle();
    update();
}

void FlatButton::paintEvent(QPaintEvent*)
{
    // Callers set the title with QAbstractButton::setText too, which tells nobody: lay it out again here.
    if (text() != m_titleFrameText)
        layOutTitle();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_alpha);
    const QRectF bounds = rect();
    QPainterPath clip;
    clip.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    p.setClipPath(clip);
    p.fillPath(clip, m_shown[Background]);
    if (!m_imageFrame.isEmpty()) {
        // The image is a mask filled with the tint colour.
        QPixmap tinted(m_image.size());
        tinted.setDevicePixelRatio(m_image.devicePixelRatio());
        tinted.fill(Qt::transparent);
        QPainter tp(&tinted);
        tp.drawPixmap(0, 0, m_image);
        // SourceIn keeps the alpha of the image and replaces its colours with the tint, so only
        // the transparency of the original picture matters.
        tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tp.fillRect(tinted.rect(), m_shown[Image]);
        tp.end();
        p.drawPixmap(m_imageFrame.topLeft(), tinted);
    }
    if (!m_titleFrame.isEmpty()) {
        p.setPen(m_shown[Title]);
        p.setFont(font());
        p.drawText(m_titleFrame, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
    }
    if (m_borderWidth > 0) {
        QPen pen(m_shown[Border]);
        pen.setWidthF(m_borderWidth * 2); // half of it lies outside the clip, as a layer border lies inside
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(clip);
    }
}

void FlatButton::enterEvent(QEnterEvent* event)
{
    g_pointerInside = true;
    if (m_mouseDown)
        setState(m_state == 1 ? 0 : 1);
    if (m_identifier == "connectButton") {
        // Both columns get the same colour, so the border changes whether the button is on or off.
        setBorderNormalColor(kConnectHover);
        setBorderHighlightColor(kConnectHover);
    }
    QPushButton::enterEvent(event);
}

void FlatButton::leaveEvent(QEvent* event)
{
    g_pointerInside = false;
    if (m_mouseDown) {
        // Cancels the press: the flip made by mousePressEvent is undone and a later release emits
        // nothing. When a drag has already cancelled it, the real leave event finds the flag clear
        // and does not flip the state again.
        m_mouseDown = false;
        setState(m_state == 1 ? 0 : 1);
    }
    if (m_identifier == "connectButton") {
        setBorderNormalColor(kConnectRest);
        setBorderHighlightColor(kConnectRest);
    }
    QPushButton::leaveEvent(event);
}

void FlatButton::mousePressEvent(QMouseEvent* event)
{
    // Accepted before the test, so that a press which is not acted on does not travel to the
    // parent widget either.
    event->accept();
    if (!g_pointerInside || !isEnabled())
        return;
    m_mouseDown = true;
    setState(m_state == 1 ? 0 : 1);
}

void FlatButton::mouseMoveEvent(QMouseEvent* event)
{
    // Qt keeps delivering moves to the grabbing button; leaving its bounds counts as exiting.
    event->accept();
    if (m_mouseDown && !rect().contains(event->position().toPoint())) {
        QEvent leave(QEvent::Leave);
        leaveEvent(&leave);
    }
}

void FlatButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_mouseDown)
        return;
    m_mouseDown = false;
    // A toggle button goes from 0 to 1 on press, stays there and emits clicked(true). A momentary
    // one flips back to 0 before the signal, so the same click emits clicked(false).
    if (m_momentary)
        setState(m_state == 1 ? 0 : 1);
    emit clicked(m_state == 1);
}

void FlatButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    setupTitleLayer();
}

void FlatButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // A disabled button lets clicks through to what lies behind it.
        setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
    } else if (event->type() == QEvent::FontChange) {
        // geometryNow measures the title with font(), so the old frame no longer fits the text.
        setupTitleLayer();
    }
}
