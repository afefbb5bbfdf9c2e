/*
 * Builds a whole-number line edit with a trailing calculator action that opens a popup below it.
 * The popup starts from the edit's Value, keeps the running total in m_value and the number being
 * typed in m_entry, and on OK writes the total back with SetValue. On losing focus the edit takes
 * its exit colour and rewrites its text as a plain number, unless focus went to a popup.
 */
#include "controls/RxCalcEdit.h"

#include <QAction>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <climits>
#include <cmath>

namespace {

QIcon CalculatorIcon()
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawRect(1, 0, 9, 11);
    painter.fillRect(3, 2, 6, 2, Qt::black);
    for (int y = 6; y <= 9; y += 3)
        for (int x = 3; x <= 7; x += 2)
            painter.drawPoint(x, y);
    return QIcon(pixmap);
}

// A tiny four-function calculator working on whole numbers; "=" and "OK" hand the result back.
class TCalculatorPopup : public QFrame
{
public:
    TCalculatorPopup(kvoTRxCalcEdit* edit) : QFrame(edit, Qt::Popup), m_edit(edit)
    {
        // Closing by OK or by a click outside the popup deletes it, so each ShowCalculator builds
        // a fresh one.
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameStyle(QFrame::Box | QFrame::Plain);
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(3, 3, 3, 3);
        grid->setSpacing(2);
        m_display = new QLabel(QString::number(edit->Value()), this);
        m_display->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_display->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_display->setAutoFillBackground(true);
        m_display->setStyleSheet("background: white");
        grid->addWidget(m_display, 0, 0, 1, 4);
        m_value = edit->Value();
        m_fresh = true;
        const char* keys[] = {"7", "8", "9", "/", "4", "5", "6", "*", "1", "2", "3", "-", "0", "C", "=", "+"};
        for (int i = 0; i < 16; ++i) {
            auto* button = new QToolButton(this);
            button->setText(keys[i]);
            button->setFixedSize(24, 22);
            const QString key = keys[i];
            connect(button, &QToolButton::clicked, this, [this, key] { Press(key); });
            grid->addWidget(button, 1 + i / 4, i % 4);
        }
        auto* ok = new QToolButton(this);
        ok->setText("OK");
        ok->setFixedHeight(22);
        ok->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Pressing = first folds a typed but unapplied entry into the total before it is handed
        // back.
        connect(ok, &QToolButton::clicked, this, [this] {
            Press("=");
            m_edit->SetValue(static_cast<int>(m_value));
            close();
        });
        grid->addWidget(ok, 5, 0, 1, 4);
    }

private:
    void Press(const QString& key)
    {
        // A digit starts a new entry after an operator or clear, otherwise extends it; a digit
        // that would pass INT_MAX is dropped, so 214748364 followed by 8 stays 214748364.
        if (key[0].isDigit()) {
            const qint64 shown = m_fresh ? 0 : m_entry;
            const qint64 next = shown * 10 + key.toInt();
            m_entry = next > INT_MAX ? shown : next;
            m_fresh = false;
            m_display->setText(QString::number(m_entry));
        } else if (key == "C") {
            m_value = m_entry = 0;
            m_op = QChar();
            m_fresh = true;
            m_display->setText("0");
        } else {
            // The pending operator is applied only if a number was typed since, so pressing +
            // twice does not add the entry twice: 2 + 3 = applies nothing then 2 + 3, showing 5.
            if (!m_fresh)
                Apply();
            m_op = key == "=" ? QChar() : key[0];
            m_fresh = true;
            m_display->setText(QString::number(m_value));
        }
    }

    void Apply()
    {
        // With no operator pending the entry becomes the total; division by zero leaves the total
        // as it was, and every result is clamped to int range so the cast in OK keeps it exact.
        qint64 result = m_entry;
        if (m_op == '+')
            result = m_value + m_entry;
        else if (m_op == '-')
            result = m_value - m_entry;
        else if (m_op == '*')
            result = m_value * m_entry;
        else if (m_op == '/')
            result = m_entry == 0 ? m_value : m_value / m_entry;
        m_value = std::clamp<qint64>(result, INT_MIN, INT_MAX);
    }

    kvoTRxCalcEdit* m_edit;
    QLabel* m_display;
    qint64 m_value = 0;
    qint64 m_entry = 0;
    QChar m_op;
    bool m_fresh = true;
};

} // namespace

kvoTRxCalcEdit::kvoTRxCalcEdit(QWidget* parent) : TFocusColoured(parent)
{
    setValidator(new QIntValidator(INT_MIN, INT_MAX, this));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setText("0");
    m_calculatorAction = addAction(CalculatorIcon(), QLineEdit::TrailingPosition);
    m_calculatorAction->setToolTip("Hesap makinesi");
    connect(m_calculatorAction, &QAction::triggered, this, &kvoTRxCalcEdit::ShowCalculator);
}

int kvoTRxCalcEdit::Value() const
{
    bool ok = false;
    const int value = text().trimmed().toInt(&ok);
    return ok ? value : 0;
}

void kvoTRxCalcEdit::SetValue(int value)
{
    setText(QString::number(value));
}

void kvoTRxCalcEdit::ShowCalculator()
{
    auto* popup = new TCalculatorPopup(this);
    popup->adjustSize();
    // Placed in global coordinates just below the edit's bottom-left corner.
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
}

// Leaves the text in display format "0" ("" and "-" become 0, "007" becomes 7), after the colour
// has changed, as in the shared handling that follows.
void kvoTRxCalcEdit::focusOutEvent(QFocusEvent* event)
{
    SetColor(ColorOnExit());
    // Skipped when focus goes to a popup, so opening the calculator leaves the typed text as it
    // is.
    if (event->reason() != Qt::PopupFocusReason)
        SetValue(Value());
    TFocusColoured::focusOutEvent(event);
}
