#pragma once
// Small helpers shared by the transfer tests: a report that records what the transfer and the
// clock run tell, and checks on the written files. Readers on 127.0.0.1 and reader-sim come from
// tests/support.

#include "core/ortakTipler.h"
#include "device/ReaderConnection.h"
#include "transfer/ITransferReport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{' << list.join(QStringLiteral(", ")).toStdString() << '}';
}

class TRecordingReport : public ITransferReport
{
public:
    void SetCurrentRow(int row) override { rows << row; }
    void SetStatus(int row, const QString& text) override { statuses[row] = text; }
    void ClearLog() override { log.clear(); }
    void AddLogLines(const QByteArray& lines) override { log += lines; }
    void ProcessEvents() override
    {
        if (statuses.isEmpty())
            ++processedBeforeAnyStatus;
    }
    void ReaderProblem(int row, const QString& text) override { problems[row] = text; }
    // The password-0 notice comes with every reader of these tests; it is kept apart so that the
    // notices a test is about can be counted.
    void ReaderNotice(int row, const QString& text) override
    {
        if (text == TReaderConnection::WeakPasswordNotice(TReader{}))
            weakPasswordRows << row;
        else
            notices[row] << text;
    }

    QList<int> rows;
    QMap<int, QString> statuses;
    QMap<int, QString> problems;
    QMap<int, QStringList> notices;
    QList<int> weakPasswordRows;
    QByteArray log;
    int processedBeforeAnyStatus = 0; // the window was let take input while readers were at work
};

// The file's lines without their CR LF; an absent file has none. Fails the test when the file
// does not end in a whole line or a line is not a transfer line.
QList<QByteArray> TransferLines(const QString& path);
