#pragma once
// The focus-colour behaviour shared by TkvoEdit, TkvoComboBox and kvoTRxCalcEdit: the background
// takes ColorOnEnter while the control has the focus and ColorOnExit after it has left.

#include <QColor>
#include <QFocusEvent>
#include <QPalette>
#include <QWidget>

class TFocusColour
{
public:
    static QColor DefaultOnEnter() { return QColor(198, 226, 255); }
    static QColor DefaultOnExit() { return QColor(255, 255, 255); }

    // The control's own background colour ("Color").
    static QColor Color(const QWidget& widget) { return widget.palette().color(QPalette::Base); }
    static void SetColor(QWidget& widget, const QColor& colour)
    {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Base, colour);
        // A drop-down list paints its face with the button colour.
        palette.setColor(QPalette::Button, colour);
        widget.setPalette(palette);
    }

    QColor onEnter = DefaultOnEnter();
    QColor onExit = DefaultOnExit();
};

// A control of kind Base with the focus colours. A template cannot declare signals, so each
// control declares its own ColorChanged and sends it from NotifyColorChanged.
template <class Base> class TFocusColoured : public Base
{
public:
    explicit TFocusColoured(QWidget* parent) : Base(parent) { SetColor(Qt::white); }

    QColor ColorOnEnter() const { return m_colours.onEnter; }
    QColor ColorOnExit() const { return m_colours.onExit; }
    // Neither setter touches the current background; the new colour shows at the next focus change.
    void SetColorOnEnter(const QColor& colour) { Change(m_colours.onEnter, colour); }
    void SetColorOnExit(const QColor& colour) { Change(m_colours.onExit, colour); }

    QColor Color() const { return TFocusColour::Color(*this); }
    void SetColor(const QColor& colour) { TFocusColour::SetColor(*this, colour); }

protected:
    virtual void NotifyColorChanged() = 0;

    // The colour changes before the base handling so that whatever reacts to the focus change
    // (the editing-finished signal included) already sees the new colour.
    void focusInEvent(QFocusEvent* event) override
    {
        SetColor(m_colours.onEnter);
        Base::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        SetColor(m_colours.onExit);
        Base::focusOutEvent(event);
    }

private:
    void Change(QColor& member, const QColor& colour)
    {
        if (colour == member)
            return;
        member = colour;
        NotifyColorChanged();
    }

    TFocusColour m_colours;
};
