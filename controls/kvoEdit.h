#pragma once
// Single-line edit whose background follows the input focus (ColorOnEnter / ColorOnExit).

#include "controls/FocusColour.h"

#include <QLineEdit>

class TkvoEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TkvoEdit(QWidget* parent = nullptr);

    QColor ColorOnEnter() const { return m_colours.onEnter; }
    QColor ColorOnExit() const { return m_colours.onExit; }
    // Neither setter touches the current background; the new colour shows at the next focus change.
    void SetColorOnEnter(const QColor& colour);
    void SetColorOnExit(const QColor& colour);

    QColor Color() const { return TFocusColour::Color(*this); }
    void SetColor(const QColor& colour) { TFocusColour::SetColor(*this, colour); }

    QString Text() const { return text(); }
    void SetText(const QString& value) { setText(value); }

signals:
    // Sent when a focus colour property changes value.
    void ColorChanged();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    TFocusColour m_colours;
};
