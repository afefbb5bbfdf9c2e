#pragma once
// The flat button of a window's button bar ("Yeni", "Kaydet", …): no frame until the mouse is over
// it, a hand cursor, the caption as its text and an optional hint. Its size is the bar's business.

#include <QToolButton>

class TBarButton : public QToolButton
{
public:
    TBarButton(QWidget* parent, const QString& caption, const QString& hint = QString());
};
