#pragma once
// Numeric edit for whole numbers (display format "0") with a calculator pop-up button, whose
// background follows the input focus (ColorOnEnter / ColorOnExit).

#include "controls/FocusColour.h"

#include <QLineEdit>

class QAction;

class kvoTRxCalcEdit : public TFocusColoured<QLineEdit>
{
    Q_OBJECT
public:
    explicit kvoTRxCalcEdit(QWidget* parent = nullptr);

    // The value as a whole number; an empty or unreadable text reads as 0.
    int Value() const;
    void SetValue(int value);

    // The button that opens the calculator.
    QAction* CalculatorAction() const { return m_calculatorAction; }
    void ShowCalculator();

signals:
    // Sent when a focus colour property changes value.
    void ColorChanged();

protected:
    void NotifyColorChanged() override { emit ColorChanged(); }
    void focusOutEvent(QFocusEvent* event) override;

private:
    QAction* m_calculatorAction = nullptr;
};
