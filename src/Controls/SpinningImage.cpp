/*
 * Turns a picture inside a label by drawing it at a new angle on each timer tick and handing the
 * result to the label. The object is a child of the label and watches its show and hide events, so
 * the timer rests while the label is hidden.
 */
#include "Controls/SpinningImage.h"

#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QTimer>

SpinningImage* SpinningImage::attach(QLabel* label, const QString& imagePath, int size)
{
    const qreal ratio = label->devicePixelRatioF();
    const QPixmap image = QIcon(imagePath).pixmap(QSize(size, size), ratio);
    return new SpinningImage(label, image);
}

SpinningImage::SpinningImage(QLabel* label, const QPixmap& image)
    : QObject(label), m_label(label), m_image(image), m_timer(new QTimer(this))
{
    m_label->setText(QString());
    m_label->setStyleSheet(QString());
    m_label->setAlignment(Qt::AlignCenter);
    // At 12 degrees a step, 30 steps of 40 ms make one turn in 1.2 seconds.
    m_timer->setInterval(40);
    connect(m_timer, &QTimer::timeout, this, &SpinningImage::step);
    m_label->installEventFilter(this);
    // The first frame is drawn at once. A label already visible sends no Show event, so its timer
    // is started here.
    step();
    if (m_label->isVisible())
        m_timer->start();
}

void SpinningImage::step()
{
    m_angle = (m_angle + 12) % 360;
    QPixmap frame(m_image.size());
    frame.setDevicePixelRatio(m_image.devicePixelRatio());
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Rotation is about the origin, so the picture's centre is moved there and back, in logical
    // units.
    const QSizeF half = m_image.deviceIndependentSize() / 2;
    p.translate(half.width(), half.height());
    p.rotate(m_angle);
    p.translate(-half.width(), -half.height());
    p.drawPixmap(0, 0, m_image);
    p.end();
    m_label->setPixmap(frame);
}

bool SpinningImage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label) {
        if (event->type() == QEvent::Show)
            m_timer->start();
        else if (event->type() == QEvent::Hide)
            m_timer->stop();
    }
    return QObject::eventFilter(watched, event);
}
