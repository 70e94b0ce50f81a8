#pragma once

#include <QObject>
#include <QPixmap>

class QLabel;
class QTimer;

// Turns an image round inside a label: the searching animation and the busy spinners.
class SpinningImage : public QObject
{
    Q_OBJECT
public:
    // The spinner belongs to the label; it turns while the label is shown.
    static SpinningImage* attach(QLabel* label, const QString& imagePath, int size);
    int angle() const { return m_angle; }
    void step();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SpinningImage(QLabel* label, const QPixmap& image);
    QLabel* m_label;
    QPixmap m_image;
    QTimer* m_timer;
    int m_angle = 0;
};
