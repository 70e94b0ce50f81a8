#pragma once

#include "Platform/VideoDecoder.h"

#include <QImage>
#include <QWidget>
#include <memory>

// Shows the latest picture of the preview, scaled into the view's bounds with its aspect ratio
// kept (black beside it). A decoded picture is shown without copying its pixels.
class PreviewVideoView : public QWidget
{
    Q_OBJECT
public:
    explicit PreviewVideoView(QWidget* parent = nullptr);

    // The next picture to show; nullptr is ignored.
    void enqueue(const std::shared_ptr<const VideoDecoder::Picture>& picture);
    // A picture already decoded into an image (the older receivers' JPEG).
    void setImage(const QImage& image);
    void clear();

    const QImage& currentImage() const { return m_image; }
    // Where the picture lands in the view.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};
