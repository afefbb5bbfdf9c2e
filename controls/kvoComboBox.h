#pragma once
// Combo box whose background follows the input focus (ColorOnEnter / ColorOnExit).

#include "controls/FocusColour.h"

#include <QComboBox>

class TkvoComboBox : public TFocusColoured<QComboBox>
{
    Q_OBJECT
public:
    explicit TkvoComboBox(QWidget* parent = nullptr) : TFocusColoured(parent) {}

    // The text of the selected item; empty when none is selected.
    QString Text() const { return currentText(); }

signals:
    // Sent when a focus colour property changes value.
    void ColorChanged();

protected:
    void NotifyColorChanged() override { emit ColorChanged(); }
};
