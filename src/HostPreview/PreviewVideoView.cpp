#include "HostPreview/PreviewVideoView.h"

#include <QPainter>

namespace {

void releasePicture(void* info)
{
    delete static_cast<std::shared_ptr<const VideoDecoder::Picture>*>(info);
}

} // namespace

PreviewVideoView::PreviewVideoView(QWidget* parent) : QWidget(parent)
{
    // The content view under it takes the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewVideoView::enqueue(const std::shared_ptr<const VideoDecoder::Picture>& picture)
{
    if (!picture || picture->width <= 0 || picture->height <= 0 ||
        picture->bgra.size() < static_cast<size_t>(picture->stride) * static_cast<size_t>(picture->height))
        return;
    // The image borrows the picture's bytes and keeps the picture alive while it does.
    auto* holder = new std::shared_ptr<const VideoDecoder::Picture>(picture);
    m_image = QImage(picture->bgra.data(), picture->width, picture->height, picture->stride,
                     QImage::Format_RGB32, releasePicture, holder);
    update();
}

void PreviewVideoView::setImage(const QImage& image)
{
    if (image.isNull())
        return;
    m_image = image;
    update();
}

void PreviewVideoView::clear()
{
    m_image = QImage();
    update();
}

QRect PreviewVideoView::pictureRect() const
{
    if (m_image.isNull())
        return {};
    QSize size = m_image.size().scaled(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void PreviewVideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_image.isNull()) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    const QRect target = pictureRect();
    // Only the bars beside the picture are filled; the picture covers the rest.
    const QRegion bars = QRegion(rect()).subtracted(QRegion(target));
    for (const QRect& r : bars)
        painter.fillRect(r, Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, m_image);
}
