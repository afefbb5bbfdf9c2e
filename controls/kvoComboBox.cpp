#include "controls/kvoComboBox.h"

TkvoComboBox::TkvoComboBox(QWidget* parent) : QComboBox(parent)
{
    SetColorOnEnter(TFocusColour::DefaultOnEnter());
    SetColorOnExit(TFocusColour::DefaultOnExit());
    SetColor(Qt::white);
}

void TkvoComboBox::SetColorOnEnter(const QColor& colour)
{
    if (colour == m_colours.onEnter)
        return;
    m_colours.onEnter = colour;
    emit ColorChanged();
}

void TkvoComboBox::SetColorOnExit(const QColor& colour)
{
    if (colour == m_colours.onExit)
        return;
    m_colours.onExit = colour;
    emit ColorChanged();
}

// The colour changes before the base handling so that whatever reacts to the focus change
// already sees the new colour.
void TkvoComboBox::focusInEvent(QFocusEvent* event)
{
    SetColor(m_colours.onEnter);
    QComboBox::focusInEvent(event);
}

void TkvoComboBox::focusOutEvent(QFocusEvent* event)
{
    SetColor(m_colours.onExit);
    QComboBox::focusOutEvent(event);
}
