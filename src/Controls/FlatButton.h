#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QPushButton>
#include <QRectF>
#include <QString>
#include <array>
#include <memory>

class QVariantAnimation;

// The push and toggle button of every screen: border, background, a tinted image and a
// title, each with an off and an on colour and an animated change between them.
// "On" is state 1; every other state counts as off.
class FlatButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(bool momentary READ momentary WRITE setMomentary)
    Q_PROPERTY(double onAnimateDuration READ onAnimateDuration WRITE setOnAnimateDuration)
    Q_PROPERTY(double offAnimateDuration READ offAnimateDuration WRITE setOffAnimateDuration)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing)
    Q_PROPERTY(QColor borderNormalColor READ borderNormalColor WRITE setBorderNormalColor)
    Q_PROPERTY(QColor borderHighlightColor READ borderHighlightColor WRITE setBorderHighlightColor)
    Q_PROPERTY(QColor backgroundNormalColor READ backgroundNormalColor WRITE setBackgroundNormalColor)
    Q_PROPERTY(
        QColor backgroundHighlightColor READ backgroundHighlightColor WRITE setBackgroundHighlightColor)
    Q_PROPERTY(QColor imageNormalColor READ imageNormalColor WRITE setImageNormalColor)
    Q_PROPERTY(QColor imageHighlightColor READ imageHighlightColor WRITE setImageHighlightColor)
    Q_PROPERTY(QColor titleNormalColor READ titleNormalColor WRITE setTitleNormalColor)
    Q_PROPERTY(QColor titleHighlightColor READ titleHighlightColor WRITE setTitleHighlightColor)
    Q_PROPERTY(int state READ state WRITE setState)
    Q_PROPERTY(int imagePosition READ imagePosition WRITE setImagePosition)
    Q_PROPERTY(bool imageHugsTitle READ imageHugsTitle WRITE setImageHugsTitle)
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier)

public:
    // Where the image sits relative to the title.
    enum ImagePosition
    {
        NoImage = 0,
        ImageOnly = 1,
        ImageLeft = 2,
        ImageRight = 3,
        ImageBelow = 4,
        ImageAbove = 5,
        ImageOverlaps = 6,
        ImageLeading = 7,
        ImageTrailing = 8
    };
    // The four coloured parts.
    enum Part
    {
        Border = 0,
        Background = 1,
        Image = 2,
        Title = 3
    };

    // Sizes the layout works from (button W x H, image iw x ih, title tw x th, spacing s).
    struct Geometry
    {
        double W = 0, H = 0, iw = 0, ih = 0, tw = 0, th = 0, s = 0;
        bool hugs = false;
    };
    // The image's top-left corner inside the button, rounded to whole points.
    static QPointF imageOrigin(int imagePosition, const Geometry& g);
    // The title's frame inside the button; zhHansCN: the interface language is "zh-Hans-CN".
    static QRectF titleFrame(int imagePosition, const Geometry& g, bool zhHansCN);

    explicit FlatButton(QWidget* parent = nullptr);
    ~FlatButton() override;

    bool momentary() const { return m_momentary; }
    void setMomentary(bool momentary);
    double onAnimateDuration() const { return m_onDuration; }
    void setOnAnimateDuration(double seconds) { m_onDuration = seconds; }
    double offAnimateDuration() const { return m_offDuration; }
    void setOffAnimateDuration(double seconds) { m_offDuration = seconds; }
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    double spacing() const { return m_spacing; }
    void setSpacing(double spacing);

    QColor borderNormalColor() const { return m_colors[Border][0]; }
    QColor borderHighlightColor() const { return m_colors[Border][1]; }
    QColor backgroundNormalColor() const { return m_colors[Background][0]; }
    QColor backgroundHighlightColor() const { return m_colors[Background][1]; }
    QColor imageNormalColor() const { return m_colors[Image][0]; }
    QColor imageHighlightColor() const { return m_colors[Image][1]; }
    QColor titleNormalColor() const { return m_colors[Title][0]; }
    QColor titleHighlightColor() const { return m_colors[Title][1]; }
    void setBorderNormalColor(const QColor& c) { setPartColor(Border, false, c); }
    void setBorderHighlightColor(const QColor& c) { setPartColor(Border, true, c); }
    void setBackgroundNormalColor(const QColor& c) { setPartColor(Background, false, c); }
    void setBackgroundHighlightColor(const QColor& c) { setPartColor(Background, true, c); }
    void setImageNormalColor(const QColor& c) { setPartColor(Image, false, c); }
    void setImageHighlightColor(const QColor& c) { setPartColor(Image, true, c); }
    void setTitleNormalColor(const QColor& c) { setPartColor(Title, false, c); }
    void setTitleHighlightColor(const QColor& c) { setPartColor(Title, true, c); }

    int state() const { return m_state; }
    void setState(int state);
    int imagePosition() const { return m_imagePosition; }
    void setImagePosition(int position);
    bool imageHugsTitle() const { return m_hugs; }
    void setImageHugsTitle(bool hugs);
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }

    // Title, image and font changes re-lay out what they affect.
    void setTitle(const QString& title);
    QString title() const { return text(); }
    void setImage(const QPixmap& image);
    QPixmap image() const { return m_image; }

    // The colour a layer holds (the target of a running animation).
    QColor layerColor(Part part) const { return m_model[part]; }
    // The colour it shows at this moment.
    QColor shownColor(Part part) const { return m_shown[part]; }
    bool isAnimating(Part part) const;
    void removeAllAnimations();
    // The frames of the image and title layers; empty when the layer is removed.
    QRectF imageLayerFrame() const { return m_imageFrame; }
    QRectF titleLayerFrame() const { return m_titleFrame; }
    bool pressInProgress() const { return m_mouseDown; }
    double alpha() const { return m_alpha; }

    // The pointer-inside flag shared by all flat buttons.
    static bool pointerInside();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setPartColor(Part part, bool highlight, const QColor& color);
    void animateColorWithState(int state);
    void animateLayer(Part part, const QColor& color, double duration);
    void setupImageLayer();
    void setupTitleLayer();
    void layOutTitle();
    Geometry geometryNow() const;

    bool m_momentary = false;
    double m_onDuration = 0.0;
    double m_offDuration = 0.0;
    double m_cornerRadius = 0.0;
    double m_borderWidth = 0.0;
    double m_spacing = 0.0;
    std::array<std::array<QColor, 2>, 4> m_colors;
    std::array<QColor, 4> m_model;
    std::array<QColor, 4> m_shown;
    std::array<QVariantAnimation*, 4> m_animations{};
    int m_state = 0;
    int m_imagePosition = NoImage;
    bool m_hugs = false;
    QString m_identifier;
    QPixmap m_image;
    QRectF m_imageFrame;
    QRectF m_titleFrame;
    QString m_titleFrameText; // the text m_titleFrame was laid out for
    bool m_mouseDown = false;
    double m_alpha = 1.0;
};
