#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// Prompt and tip windows fill their content with one colour when they load.
inline void fillWindowBackground(QWidget* window, const QColor& color = Qt::white)
{
    window->setAutoFillBackground(true);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, color);
    window->setPalette(pal);
}
