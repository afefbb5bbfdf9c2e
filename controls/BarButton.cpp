/*
 * Sets up a flat bar button with a caption, an optional tooltip and a hand cursor.
 */
#include "controls/BarButton.h"

TBarButton::TBarButton(QWidget* parent, const QString& caption, const QString& hint) : QToolButton(parent)
{
    setText(caption);
    if (!hint.isEmpty())
        setToolTip(hint);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}
