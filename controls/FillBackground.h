#pragma once
// Panels and labels of the windows are painted in fixed colours, as on the original workstations,
// whatever the desktop's style says.

#include <QColor>
#include <QPalette>
#include <QWidget>

inline void FillBackground(QWidget* widget, const QColor& background, const QColor& text = Qt::black)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}
