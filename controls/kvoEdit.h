#pragma once
// Single-line edit whose background follows the input focus (ColorOnEnter / ColorOnExit).

#include "controls/FocusColour.h"

#include <QLineEdit>

class TkvoEdit : public TFocusColoured<QLineEdit>
{
    Q_OBJECT
public:
    explicit TkvoEdit(QWidget* parent = nullptr) : TFocusColoured(parent) {}

    QString Text() const { return text(); }
    void SetText(const QString& value) { setText(value); }

signals:
    // Sent when a focus colour property changes value.
    void ColorChanged();

protected:
    void NotifyColorChanged() override { emit ColorChanged(); }
};
