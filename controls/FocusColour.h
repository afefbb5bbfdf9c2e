#pragma once
// The focus-colour behaviour shared by TkvoEdit, TkvoComboBox and kvoTRxCalcEdit: the background
// takes ColorOnEnter while the control has the focus and ColorOnExit after it has left.

#include <QColor>
#include <QPalette>
#include <QWidget>

class TFocusColour
{
public:
    static QColor DefaultOnEnter() { return QColor(198, 226, 255); }
    static QColor DefaultOnExit() { return QColor(255, 255, 255); }

    // The control's own background colour ("Color").
    static QColor Color(const QWidget& widget) { return widget.palette().color(QPalette::Base); }
    static void SetColor(QWidget& widget, const QColor& colour)
    {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Base, colour);
        // A drop-down list paints its face with the button colour.
        palette.setColor(QPalette::Button, colour);
        widget.setPalette(palette);
    }

    QColor onEnter = DefaultOnEnter();
    QColor onExit = DefaultOnExit();
};
