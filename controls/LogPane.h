#pragma once
// Read-only log pane that takes a million lines quickly: lines are kept in one text buffer with
// their end offsets, and only the visible lines are painted. Appending marks the view for one
// deferred update, so a run of appends costs no repaint or layout per line.

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>

#include <vector>

class TLogPane : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TLogPane(QWidget* parent = nullptr);

    void Clear();
    void AddLine(const QString& line);
    void AddLines(const QStringList& lines);
    int LineCount() const { return static_cast<int>(m_ends.size()); }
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

    QString m_text;                // every line followed by '\n'
    std::vector<qsizetype> m_ends; // offset just past each line's text (before its '\n')
    bool m_updatePending = false;
};
