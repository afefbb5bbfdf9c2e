/*
 * Reads a transfer file for the tests. An absent or empty file gives no lines. Otherwise each CR
 * LF line is stripped and checked against the transfer-line pattern, and the test fails on a cut
 * line or one that does not match.
 */
#include "tests/transfer/TransferTestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

QList<QByteArray> TransferLines(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        return {};
    EXPECT_TRUE(data.endsWith("\r\n")) << path.toStdString() << " ends in half a line";
    static const QRegularExpression lineFormat(
        QStringLiteral("^-?\\d{3,},-?\\d{6,},-?\\d{2,},\\d{4}\\D\\d\\d\\D\\d\\d \\d\\d\\D\\d\\d\\D\\d\\d$"));
    QList<QByteArray> lines = data.split('\n');
    // Splitting "a\r\nb\r\n" on LF gives "a\r", "b\r" and an empty tail, and the tail is dropped
    // here.
    lines.removeLast(); // after the last line end
    for (QByteArray& line : lines) {
        EXPECT_TRUE(line.endsWith('\r')) << path.toStdString();
        line.chop(1);
        EXPECT_TRUE(lineFormat.match(QString::fromLatin1(line)).hasMatch()) << line.constData();
    }
    return lines;
}
