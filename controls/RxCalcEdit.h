#pragma once
// Numeric edit for whole numbers (display format "0") with a calculator pop-up button, whose
// background follows the input focus (ColorOnEnter / ColorOnExit).

#include "controls/FocusColour.h"

#include <QLineEdit>

class QAction;

class kvoTRxCalcEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit kvoTRxCalcEdit(QWidget* parent = nullptr);

    QColor ColorOnEnter() const { return m_colours.onEnter; }
    QColor ColorOnExit() const { return m_colours.onExit; }
    // Neither setter touches the current background; the new colour shows at the next focus change.
    void SetColorOnEnter(const QColor& colour);
    void SetColorOnExit(const QColor& colour);

    QColor Color() const { return TFocusColour::Color(*this); }
    void SetColor(const QColor& colour) { TFocusColour::SetColor(*this, colour); }

    // The value as a whole number; an empty or unreadable text reads as 0.
    int Value() const;
    void SetValue(int value);

    // The button that opens the calculator.
    QAction* CalculatorAction() const { return m_calculatorAction; }
    void ShowCalculator();

signals:
    void ColorChanged();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    TFocusColour m_colours;
    QAction* m_calculatorAction = nullptr;
};
