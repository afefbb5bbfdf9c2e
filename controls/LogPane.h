#pragma once
// Read-only log pane that takes a million lines quickly. Lines are kept as UTF-8 in large blocks
// that are filled once and never moved (fresh memory is what costs most when a million lines
// arrive), with one 4-byte offset per line; only the visible lines are painted. Appending marks
// the view for one deferred update, so a run of appends costs no repaint or layout per line.

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

class TLogPane : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TLogPane(QWidget* parent = nullptr);

    void Clear();
    void AddLine(const QString& line);
    void AddLines(const QStringList& lines);
    int LineCount() const { return static_cast<int>(m_starts.size()); }
    QString Line(int index) const;
    // All lines joined with "\n" (no line end after the last one).
    QString Text() const;

    // Lays out and scrolls to the last line now instead of at the next event loop turn.
    void Flush();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ScheduleUpdate();
    void UpdateScrollBar();
    int LineHeight() const;

    struct TBlock
    {
        std::unique_ptr<char[]> data;
        quint32 size = 0;
        quint32 capacity = 0;
        int firstLine = 0;
    };
    void Append(const QString& line);

    std::vector<TBlock> m_blocks; // each line: its length (1 or 5 bytes), then its UTF-8 bytes
    std::vector<TBlock> m_spare;  // emptied blocks kept for the lines after Clear
    std::deque<quint32> m_starts; // offset of each line in its block
    QByteArray m_scratch;
    bool m_updatePending = false;
};
