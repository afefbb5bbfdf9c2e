/*
 * Packs appended lines into large byte blocks and paints only the rows in view. Append writes a
 * length prefix and the line's bytes into the last block and records the offset in m_starts; Line
 * finds the block by its first line number and decodes from there. Appends and Clear queue one
 * zero-delay Flush, which sets the scroll range, jumps to the last line and repaints.
 */
#include "controls/LogPane.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstring>

TLogPane::TLogPane(QWidget* parent) : QAbstractScrollArea(parent)
{
    // The bar stays shown so the viewport keeps one width; lines wider than the viewport are
    // clipped, never scrolled sideways.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    UpdateScrollBar();
}

namespace {

constexpr quint32 kBlockSize = 1u << 20;

} // namespace

void TLogPane::Clear()
{
    for (TBlock& block : m_blocks) {
        // Only standard-size blocks are kept for reuse; a block enlarged for one oversized line is
        // freed along with m_blocks.
        if (block.capacity == kBlockSize) {
            block.size = 0;
            m_spare.push_back(std::move(block));
        }
    }
    m_blocks.clear();
    m_starts.clear();
    ScheduleUpdate();
}

void TLogPane::Append(const QString& line)
{
    // Transfer lines are plain ASCII: copy them straight, convert anything else.
    const qsizetype length = line.size();
    m_scratch.resize(length);
    const QChar* in = line.constData();
    char* out = m_scratch.data();
    qsizetype i = 0;
    // Characters below 0x80 are copied one to one; at the first other character the loop stops and
    // the whole line is re-encoded as UTF-8, replacing the partial copy.
    for (; i < length && in[i].unicode() < 0x80; ++i)
        out[i] = static_cast<char>(in[i].unicode());
    if (i < length)
        m_scratch = line.toUtf8();
    const quint32 bytes = static_cast<quint32>(m_scratch.size());
    // Lengths below 255 take one byte, longer ones the 0xFF marker plus four bytes: a 10-byte line
    // needs 11 bytes, a 300-byte line needs 305.
    const quint32 header = bytes < 0xFF ? 1 : 5;
    const quint32 needed = header + bytes;

    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().size < needed) {
        TBlock block;
        // Spares hold kBlockSize bytes, so they serve only lines that fit; a longer line gets a
        // block of its own size.
        if (needed <= kBlockSize && !m_spare.empty()) {
            block = std::move(m_spare.back());
            m_spare.pop_back();
        } else {
            block.capacity = std::max(kBlockSize, needed);
            block.data.reset(new char[block.capacity]);
        }
        // Every block receives a line as soon as it is added, so firstLine rises strictly from
        // block to block, as the binary search in Line needs.
        block.firstLine = LineCount();
        m_blocks.push_back(std::move(block));
    }
    TBlock& block = m_blocks.back();
    char* at = block.data.get() + block.size;
    m_starts.push_back(block.size);
    if (header == 1) {
        *at++ = static_cast<char>(bytes);
    } else {
        *at++ = static_cast<char>(0xFF);
        std::memcpy(at, &bytes, 4);
        at += 4;
    }
    std::memcpy(at, m_scratch.constData(), bytes);
    block.size += needed;
}

void TLogPane::AddLine(const QString& line)
{
    Append(line);
    if (!m_updatePending)
        ScheduleUpdate();
}

void TLogPane::AddLines(const QStringList& lines)
{
    for (const QString& line : lines)
        Append(line);
    if (!m_updatePending)
        ScheduleUpdate();
}

QString TLogPane::Line(int index) const
{
    if (index < 0 || index >= LineCount())
        return {};
    const auto block = std::upper_bound(m_blocks.begin(), m_blocks.end(), index,
                                        [](int i, const TBlock& b) { return i < b.firstLine; }) -
                       1;
    const char* at = block->data.get() + m_starts[static_cast<size_t>(index)];
    quint32 bytes = static_cast<unsigned char>(*at++);
    if (bytes == 0xFF) {
        std::memcpy(&bytes, at, 4);
        at += 4;
    }
    return QString::fromUtf8(at, bytes);
}

QString TLogPane::Text() const
{
    QStringList lines;
    lines.reserve(LineCount());
    for (int i = 0; i < LineCount(); ++i)
        lines << Line(i);
    return lines.join(QChar('\n'));
}

void TLogPane::ScheduleUpdate()
{
    m_updatePending = true;
    // Flush clears the flag, so a queued call that finds it cleared does nothing, and appends made
    // before the next loop turn share one update.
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
    // The last value shows the final page full: 100 lines with 20 visible give a range of 0 to 80.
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
