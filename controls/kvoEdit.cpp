#include "controls/kvoEdit.h"

TkvoEdit::TkvoEdit(QWidget* parent) : QLineEdit(parent)
{
    SetColorOnEnter(TFocusColour::DefaultOnEnter());
    SetColorOnExit(TFocusColour::DefaultOnExit());
    SetColor(Qt::white);
}

void TkvoEdit::SetColorOnEnter(const QColor& colour)
{
    if (colour == m_colours.onEnter)
        return;
    m_colours.onEnter = colour;
    emit ColorChanged();
}

void TkvoEdit::SetColorOnExit(const QColor& colour)
{
    if (colour == m_colours.onExit)
        return;
    m_colours.onExit = colour;
    emit ColorChanged();
}

// The colour changes before the base handling so that whatever reacts to the focus change
// (the editing-finished signal included) already sees the new colour.
void TkvoEdit::focusInEvent(QFocusEvent* event)
{
    SetColor(m_colours.onEnter);
    QLineEdit::focusInEvent(event);
}

void TkvoEdit::focusOutEvent(QFocusEvent* event)
{
    SetColor(m_colours.onExit);
    QLineEdit::focusOutEvent(event);
}
