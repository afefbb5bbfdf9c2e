// The real-time monitor over real UDP on 127.0.0.1: binding and its failures, the port released on
// close, reader-sim's punches arriving as rows once the window has read its event key, and
// datagrams that must never become rows (forged, altered, stray, repeated, of an earlier boot, or
// from a reader whose key could not be read).
#include "admin/RealTimeFrm.h"
#include "controls/Dialogs.h"
#include "kavrin_devices/RealTimeEvent.h"
#include "tests/support/DialogSeamTest.h"
#include "tests/support/SimProcess.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

namespace {

// Shared timeout for waits on UDP delivery and on reader-sim.
constexpr int WaitMs = 10000;

class RealTimeFormTest : public DialogSeamTest
{
protected:
    // A port nobody holds right now.
    static quint16 FreePort()
    {
        // Binding port 0 lets the system choose a free port. The probe closes on return, which
        // releases the port for the test to use.
        QUdpSocket probe;
        EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        return probe.localPort();
    }
    static bool CanBind(quint16 port)
    {
        QUdpSocket probe;
        // DontShareAddress on the any-address makes the bind fail whenever another socket holds
        // the port, so a false result means "in use".
        return probe.bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress);
    }
    // Listen; returns the box text, if one was shown.
    static QString Listen(TRealTimeForm& form, const QString& port, bool expectBox)
    {
        // Clears earlier boxes so that the returned text belongs to this click. An Ok answer is
        // queued only when a box is expected to need dismissing.
        TDialogs::ClearForTesting();
        if (expectBox)
            TDialogs::QueueAnswer(TDialogs::Button::Ok);
        form.edtPort->setText(port);
        form.btnListen->click();
        return TDialogs::ShownForTesting().isEmpty() ? QString() : TDialogs::ShownForTesting().back().text;
    }
    // Starts from the local reader for the simulator's TCP port, then overrides CihazNo and Sifre
    // with the given device number and password.
    static TReader Reader(int deviceNo, int password, int tcpPort)
    {
        TReader reader = LocalReader(tcpPort);
        reader.CihazNo = deviceNo;
        reader.Sifre = password;
        return reader;
    }
};

TEST_F(RealTimeFormTest, ListenBindsTheDefaultPortAndDisablesItself)
{
    TRealTimeForm form(nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("RealTimeForm"));
    EXPECT_EQ(form.edtPort->text(), QStringLiteral("5055"));
    // The default port can be taken by another program. The test skips rather than fail in that
    // case.
    if (!CanBind(5055))
        GTEST_SKIP() << "UDP port 5055 is held by another program on this machine";
    EXPECT_EQ(Listen(form, QStringLiteral("5055"), false), QString());
    EXPECT_FALSE(form.btnListen->isEnabled());
    // Once listening, the window holds 5055, so no other socket can bind it.
    EXPECT_FALSE(CanBind(5055));
}

TEST_F(RealTimeFormTest, ABadPortOrAPortInUseIsShownAndListenStaysAvailable)
{
    QUdpSocket holder;
    // Holds a port exclusively so that the third case meets a port already in use.
    ASSERT_TRUE(holder.bind(QHostAddress::Any, 0, QAbstractSocket::DontShareAddress));
    const struct
    {
        QString port, box;
    } cases[] = {
        {QStringLiteral("50a5"), QStringLiteral("'50a5' is not a valid UDP port")},
        {QStringLiteral("70000"), QStringLiteral("'70000' is not a valid UDP port")},
        {QString::number(holder.localPort()),
         QStringLiteral("Could not bind socket to UDP port %1").arg(holder.localPort())},
    };
    TRealTimeForm form(nullptr);
    for (const auto& c : cases) {
        EXPECT_TRUE(Listen(form, c.port, true).startsWith(c.box)) << qPrintable(c.port);
        // After each failure the button stays enabled so that the user can try again.
        EXPECT_TRUE(form.btnListen->isEnabled());
    }
    const quint16 port = FreePort();
    EXPECT_EQ(Listen(form, QString::number(port), false), QString());
    EXPECT_FALSE(form.btnListen->isEnabled());
}

TEST_F(RealTimeFormTest, ClosingTheWindowReleasesThePort)
{
    const quint16 port = FreePort();
    {
        TRealTimeForm form(nullptr);
        EXPECT_EQ(Listen(form, QString::number(port), false), QString());
        EXPECT_FALSE(CanBind(port));
    }
    EXPECT_TRUE(CanBind(port));
}

TEST_F(RealTimeFormTest, ReaderSimPunchesArriveAsRowsWithUserModeAndTime)
{
    const quint16 port = FreePort();
    // The simulator runs as device 3 with password 4321 and two users. It sends real-time punches
    // to the test's port every 20 units given by --punch-every.
    const auto sim = StartSim(
        {QStringLiteral("--device-no"), QStringLiteral("3"), QStringLiteral("--password"),
         QStringLiteral("4321"), QStringLiteral("--users"), QStringLiteral("2"), QStringLiteral("--realtime"),
         QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--punch-every"), QStringLiteral("20")});
    ASSERT_FALSE(HasFailure());
    // The window is given the one reader matching the simulator, so it can read that reader's
    // event key.
    TRealTimeForm form(nullptr, {Reader(3, 4321, sim->Port())});
    ASSERT_EQ(Listen(form, QString::number(port), false), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Rows->rowCount() >= 2; }, WaitMs));
    // Stops the simulator so that no further rows arrive while the rows are checked.
    sim->Stop();
    const QStringList first = form.Rows->Row(0);
    const QStringList second = form.Rows->Row(1);
    // Column 0 is the row number and column 1 is the device number, 3.
    EXPECT_EQ(first.mid(0, 2), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_FALSE(first[3].isEmpty()); // the seeded user's name
    EXPECT_NE(first[2], second[2]);   // users 1 and 2 in turn, user 1 with mode 1, user 2 with mode 2
    // Column 4 is the mode text and depends on the user: user 1 clocks in and any other user
    // clocks out.
    for (const QStringList& row : {first, second})
        EXPECT_EQ(row[4],
                  row[2] == QLatin1String("1") ? QStringLiteral("Clock in") : QStringLiteral("Clock out"));
    const QDateTime clock = QDateTime::fromString(first[6], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(clock.isValid()) << qPrintable(first[6]);
    // The time comes from the live simulator, so it is only required to lie within two minutes of
    // now.
    EXPECT_LT(std::abs(clock.secsTo(QDateTime::currentDateTime())), 120);
    EXPECT_TRUE(form.Memo->Text().contains(QLatin1String("from 127.0.0.1:")));
    // Two punches in a row must not be counted as missed.
    EXPECT_FALSE(form.Memo->Text().contains(QLatin1String("missed")));
}

TEST_F(RealTimeFormTest, ForgedAlteredStrayRepeatedAndEarlierBootDatagramsAreRejected)
{
    const auto sim = StartSim({QStringLiteral("--password"), QStringLiteral("55")});
    ASSERT_FALSE(HasFailure());
    const TReader reader = Reader(1, 55, sim->Port());
    const quint16 port = FreePort();
    TRealTimeForm form(nullptr, {reader});
    ASSERT_EQ(Listen(form, QString::number(port), false), QString());
    // What the window read when it started listening; the test plays the terminal with its keys,
    // taken from its state file as a copy of the terminal would hold them.
    const TRealTimeTrust trust = ReadEventTrust(reader);
    const TRealTimeSealKeys keys = ReadSealKeys(*sim);
    ASSERT_FALSE(HasFailure());
    const quint64 boot = trust.BootCounter;
    const quint32 last = trust.Sequence;
    // Whoever can log in reads the event key, but cannot sign as the terminal.
    const TRealTimeSealKeys loggedIn{trust.Key, TRealTimeSigningKey::Random()};
    // Builds a sealed event for user 17 with a fixed clock. Only the device number, boot, sequence
    // and keys vary.
    const auto event = [](int deviceNo, quint64 bootCounter, quint32 sequence, const TRealTimeSealKeys& key) {
        TRealTimeEvent e;
        e.DeviceNo = deviceNo;
        e.BootCounter = bootCounter;
        e.Sequence = sequence;
        e.UserID = QStringLiteral("17");
        e.Clock = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        return TRealTimeEventCodec::Encode(e, key);
    };
    QByteArray altered = event(1, boot, last + 1, keys);
    // Flipping one bit of a correctly sealed datagram must break its integrity check.
    altered[30] = char(altered[30] ^ 0x01);
    const QString device = QStringLiteral("reader 127.0.0.1 device 1");
    const struct
    {
        QByteArray datagram;
        int rows;     // rows after it
        QString memo; // a line the memo must then hold
    } cases[] = {
        {QByteArray("garbage"), 0, QStringLiteral("rejected (7 bytes where a real-time event has 192)")},
        {event(1, boot, last + 1, TRealTimeSealKeys{TRealTimeKey::Random(), keys.Signer}), 0,
         QStringLiteral("rejected (the datagram failed its integrity check with the keys of %1").arg(device)},
        {event(1, boot, last + 1, loggedIn), 0,
         QStringLiteral("rejected (the datagram failed its integrity check with the keys of %1").arg(device)},
        {altered, 0, QStringLiteral("rejected (the datagram failed its integrity check")},
        {event(2, boot, last + 1, keys), 0,
         QStringLiteral("rejected (no configured reader has address 127.0.0.1 and device number 2)")},
        {event(1, boot, last + 1, keys), 1, QStringLiteral("from 127.0.0.1:")},
        {event(1, boot, last + 5, keys), 2,
         QStringLiteral("3 event(s) from %1 missed (sequence %2 to %3)")
             .arg(device)
             .arg(last + 2)
             .arg(last + 4)},
        {event(1, boot, last + 5, keys), 2,
         QStringLiteral("rejected (sequence number %1 of boot %2 of %3 is not above the last one (%1)")
             .arg(last + 5)
             .arg(boot)
             .arg(device)},
        {event(1, boot - 1, last + 9, keys), 2,
         QStringLiteral("rejected (boot %1 of %2 is before its current boot %3")
             .arg(boot - 1)
             .arg(device)
             .arg(boot)},
        // A later boot that the terminal does not confirm over its session: a copy of its keys
        // elsewhere, refused without counting anything missed.
        {event(1, boot + 1, 1, keys), 2,
         QStringLiteral("rejected (boot %1 of %2 is not believed").arg(boot + 1).arg(device)},
    };
    QUdpSocket sender;
    for (const auto& c : cases) {
        // Counts the line before sending, so a message that repeats an earlier one must still
        // appear one more time.
        const qsizetype before = form.Memo->Text().count(c.memo);
        sender.writeDatagram(c.datagram, QHostAddress::LocalHost, port);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.Memo->Text().count(c.memo) > before; }, WaitMs))
            << qPrintable(c.memo);
        EXPECT_EQ(form.Rows->rowCount(), c.rows) << qPrintable(c.memo);
    }
    // Only the gap case counts anything as missed. Refused datagrams never do.
    EXPECT_EQ(form.Memo->Text().count(QLatin1String("missed")), 1);
}

// A flood of large rejected datagrams: at most ten lines a second in the memo, each with its hex cut
// to the first 64 bytes, and a line counting the rest.
TEST_F(RealTimeFormTest, AFloodOfRejectedDatagramsIsSummarised)
{
    const quint16 port = FreePort();
    TRealTimeForm form(nullptr, {});
    ASSERT_EQ(Listen(form, QString::number(port), false), QString());
    QUdpSocket sender;
    // Forty 1000-byte datagrams of 'x' (hex 78), each rejected for its size.
    const QByteArray big(1000, 'x');
    for (int i = 0; i < 40; ++i)
        sender.writeDatagram(big, QHostAddress::LocalHost, port);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form.Memo->Text().contains(QLatin1String("not shown")); }, WaitMs));
    const QStringList lines = form.Memo->Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    qsizetype shown = 0;
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1String("rejected (")))
            continue;
        ++shown;
        // The hex dump is the text after the last ": ".
        const QString hex = line.section(QLatin1String(": "), -1); // after "from <address>:<port>: "
        EXPECT_EQ(hex.count(QLatin1String("78")), TRejectionSummary::HexBytes) << qPrintable(line.left(200));
        // The 1000 bytes minus the 64 shown leave 936.
        EXPECT_TRUE(line.endsWith(QLatin1String("... (936 more bytes)"))) << qPrintable(line.left(200));
    }
    EXPECT_GE(shown, 1);
    EXPECT_LE(shown, 2 * TRejectionSummary::LinesPerSecond); // the flood may straddle two seconds
    qsizetype counted = 0;
    for (const QString& line : lines) {
        // Each summary line begins with how many lines were withheld in that second. The loop adds
        // them up.
        if (line.contains(QLatin1String("more datagram(s) rejected in that second, not shown")))
            counted += line.section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    // Every datagram is accounted for exactly once, either shown or counted.
    EXPECT_EQ(shown + counted, 40) << qPrintable(form.Memo->Text().left(2000));
}

TEST_F(RealTimeFormTest, AReaderNotReachedIsNamedAndItsEventsRefused)
{
    const quint16 port = FreePort();
    const int closed = UnusedLocalPort();
    // The reader's port comes from UnusedLocalPort. The memo expected below shows that reading its
    // event key fails.
    TRealTimeForm form(nullptr, {Reader(1, 55, closed)});
    ASSERT_EQ(Listen(form, QString::number(port), false), QString());
    EXPECT_TRUE(form.Memo->Text().contains(
        QStringLiteral("the event key of reader 127.0.0.1 device 1 (port %1) could not be read")
            .arg(closed)));
    TRealTimeEvent e;
    e.DeviceNo = 1;
    e.BootCounter = 1;
    e.Sequence = 1;
    e.UserID = QStringLiteral("5");
    e.Clock = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // With random keys, the event is refused because that reader's key was never read, not because
    // of its seal.
    QUdpSocket().writeDatagram(
        TRealTimeEventCodec::Encode(e,
                                    TRealTimeSealKeys{TRealTimeKey::Random(), TRealTimeSigningKey::Random()}),
        QHostAddress::LocalHost, port);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return form.Memo->Text().contains(
                QLatin1String("rejected (the event key of reader 127.0.0.1 device 1 has not been read"));
        },
        WaitMs));
    // No row appears for a reader whose key is unknown.
    EXPECT_EQ(form.Rows->rowCount(), 0);
}

} // namespace
