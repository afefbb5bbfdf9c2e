#include "LogPane.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

TLogPane::TLogPane(QWidget* parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    UpdateScrollBar();
}

void TLogPane::Clear()
{
    m_text.clear();
    m_ends.clear();
    ScheduleUpdate();
}

void TLogPane::AddLine(const QString& line)
{
    m_text.append(line);
    m_ends.push_back(m_text.size());
    m_text.append(QChar('\n'));
    if (!m_updatePending)
        ScheduleUpdate();
}

void TLogPane::AddLines(const QStringList& lines)
{
    for (const QString& line : lines) {
        m_text.append(line);
        m_ends.push_back(m_text.size());
        m_text.append(QChar('\n'));
    }
    if (!m_updatePending)
        ScheduleUpdate();
}

QString TLogPane::Line(int index) const
{
    if (index < 0 || index >= LineCount())
        return {};
    const qsizetype start = index == 0 ? 0 : m_ends[index - 1] + 1;
    return m_text.mid(start, m_ends[index] - start);
}

QString TLogPane::Text() const
{
    return m_text.isEmpty() ? QString() : m_text.left(m_text.size() - 1);
}

void TLogPane::ScheduleUpdate()
{
    m_updatePending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_updatePending)
            Flush();
    });
}

void TLogPane::Flush()
{
    m_updatePending = false;
    UpdateScrollBar();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

int TLogPane::LineHeight() const
{
    return fontMetrics().lineSpacing();
}

void TLogPane::UpdateScrollBar()
{
    const int visible = std::max(1, viewport()->height() / LineHeight());
    verticalScrollBar()->setRange(0, std::max(0, LineCount() - visible));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
}

void TLogPane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBar();
}

void TLogPane::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const int lineHeight = LineHeight();
    const int first = verticalScrollBar()->value();
    const int ascent = fontMetrics().ascent();
    const int count = LineCount();
    for (int i = first, y = 1; i < count && y < viewport()->height(); ++i, y += lineHeight)
        painter.drawText(2, y + ascent, Line(i));
}

void TLogPane::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        // No selection of our own: copying hands over the whole log.
        QApplication::clipboard()->setText(Text());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
