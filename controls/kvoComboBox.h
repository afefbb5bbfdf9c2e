#pragma once
// Combo box whose background follows the input focus (ColorOnEnter / ColorOnExit).

#include "controls/FocusColour.h"

#include <QComboBox>

class TkvoComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit TkvoComboBox(QWidget* parent = nullptr);

    QColor ColorOnEnter() const { return m_colours.onEnter; }
    QColor ColorOnExit() const { return m_colours.onExit; }
    // Neither setter touches the current background; the new colour shows at the next focus change.
    void SetColorOnEnter(const QColor& colour);
    void SetColorOnExit(const QColor& colour);

    QColor Color() const { return TFocusColour::Color(*this); }
    void SetColor(const QColor& colour) { TFocusColour::SetColor(*this, colour); }

    // The text of the selected item; empty when none is selected.
    QString Text() const { return currentText(); }

signals:
    // Sent when a focus colour property changes value.
    void ColorChanged();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    TFocusColour m_colours;
};
