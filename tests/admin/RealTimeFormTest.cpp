// The real-time monitor over real UDP on 127.0.0.1: binding and its failures, the port released on
// close, reader-sim's punches arriving as rows, and datagrams that must never become rows.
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

constexpr int WaitMs = 10000;

class RealTimeFormTest : public DialogSeamTest
{
protected:
    // A port nobody holds right now.
    static quint16 FreePort()
    {
        QUdpSocket probe;
        EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        return probe.localPort();
    }
    static bool CanBind(quint16 port)
    {
        QUdpSocket probe;
        return probe.bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress);
    }
    // Listen; returns the box text, if one was shown.
    static QString Listen(TRealTimeForm& form, const QString& port, bool expectBox)
    {
        TDialogs::ClearForTesting();
        if (expectBox)
            TDialogs::QueueAnswer(TDialogs::Button::Ok);
        form.edtPort->setText(port);
        form.btnListen->click();
        return TDialogs::ShownForTesting().isEmpty() ? QString() : TDialogs::ShownForTesting().back().text;
    }
    static TReader Reader(int deviceNo, int password)
    {
        TReader reader;
        reader.Ip = QStringLiteral("127.0.0.1");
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
    if (!CanBind(5055))
        GTEST_SKIP() << "UDP port 5055 is held by another program on this machine";
    EXPECT_EQ(Listen(form, QStringLiteral("5055"), false), QString());
    EXPECT_FALSE(form.btnListen->isEnabled());
    EXPECT_FALSE(CanBind(5055));
}

TEST_F(RealTimeFormTest, ABadPortOrAPortInUseIsShownAndListenStaysAvailable)
{
    QUdpSocket holder;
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
    TRealTimeForm form(nullptr, {Reader(3, 4321)});
    ASSERT_EQ(Listen(form, QString::number(port), false), QString());
    const auto sim = StartSim(
        {QStringLiteral("--device-no"), QStringLiteral("3"), QStringLiteral("--password"),
         QStringLiteral("4321"), QStringLiteral("--users"), QStringLiteral("2"), QStringLiteral("--realtime"),
         QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--punch-every"), QStringLiteral("20")});
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Rows->rowCount() >= 2; }, WaitMs));
    sim->Stop();
    const QStringList first = form.Rows->Row(0);
    const QStringList second = form.Rows->Row(1);
    EXPECT_EQ(first.mid(0, 3), (QStringList{QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1")}));
    EXPECT_FALSE(first[3].isEmpty()); // the seeded user's name
    EXPECT_EQ(first[4], QStringLiteral("Clock in"));
    EXPECT_EQ(second[2], QStringLiteral("2"));
    EXPECT_EQ(second[4], QStringLiteral("Clock out"));
    const QDateTime clock = QDateTime::fromString(first[6], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(clock.isValid()) << qPrintable(first[6]);
    EXPECT_LT(std::abs(clock.secsTo(QDateTime::currentDateTime())), 120);
    EXPECT_TRUE(form.Memo->Text().contains(QLatin1String("from 127.0.0.1:")));
    EXPECT_FALSE(form.Memo->Text().contains(QLatin1String("missed")));
}

TEST_F(RealTimeFormTest, ForgedAlteredAndStrayDatagramsAreRejectedAndAGapIsReported)
{
    const quint16 port = FreePort();
    TRealTimeForm form(nullptr, {Reader(1, 55)});
    ASSERT_EQ(Listen(form, QString::number(port), false), QString());
    const auto event = [](int deviceNo, quint32 sequence, const QString& password) {
        TRealTimeEvent e;
        e.DeviceNo = deviceNo;
        e.RunId = 99;
        e.Sequence = sequence;
        e.UserID = QStringLiteral("17");
        e.Clock = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        return TRealTimeEventCodec::Encode(e, password);
    };
    QByteArray altered = event(1, 2, QStringLiteral("55"));
    altered[24] = '9';
    const struct
    {
        QByteArray datagram;
        int rows;         // rows after it
        const char* memo; // a line the memo must then hold
    } cases[] = {
        {QByteArray("garbage"), 0, "rejected (7 bytes where a real-time event has 120)"},
        {event(1, 1, QStringLiteral("56")), 0, "rejected (the authentication tag does not match"},
        {altered, 0, "rejected (the authentication tag does not match"},
        {event(2, 1, QStringLiteral("55")), 0,
         "rejected (no configured reader has address 127.0.0.1 and device number 2)"},
        {event(1, 1, QStringLiteral("55")), 1, "from 127.0.0.1:"},
        {event(1, 5, QStringLiteral("55")), 2,
         "3 event(s) from reader 127.0.0.1 device 1 missed (sequence 2 to 4)"},
        {event(1, 5, QStringLiteral("55")), 2,
         "rejected (sequence number 5 of reader 127.0.0.1 device 1 is not above"},
    };
    QUdpSocket sender;
    for (const auto& c : cases) {
        const QString memo = QLatin1String(c.memo);
        const qsizetype before = form.Memo->Text().count(memo);
        sender.writeDatagram(c.datagram, QHostAddress::LocalHost, port);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.Memo->Text().count(memo) > before; }, WaitMs))
            << c.memo;
        EXPECT_EQ(form.Rows->rowCount(), c.rows) << c.memo;
    }
}

} // namespace
