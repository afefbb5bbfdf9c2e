// The component's connection against reader-sim over loopback TCP: every property, the login,
// timeouts and broken peers, fault injection, the trace and the state file.
#include "kavrin_devices/Kavrin_Devices_TLB.h"
#include "tests/support/SimProcess.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

using namespace Kavrin_Devices_TLB;

namespace {

// Builds `count` zero bytes. The tests use two of them as an empty extra property and six as empty
// extra data.
ByteArray Zero(int count)
{
    return ByteArray(std::size_t(count), 0);
}

// Returns four bytes of `value`, low byte first. For example, Num(60) gives 3C 00 00 00, since 60
// is 0x3C. Most codes and selectors in the extra arguments are passed this way.
ByteArray Num(qint32 value)
{
    ByteArray bytes(4);
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

// `a` is taken by value, so appending `b` changes only the copy that is returned, never the
// caller's array.
ByteArray Concat(ByteArray a, const ByteArray& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes each UTF-16 code unit as two bytes, low byte first, with no terminator. For example,
// "Hoş" becomes 48 00 6F 00 5F 01, because ş is U+015F. The result always has twice as many bytes
// as the string has code units.
ByteArray Text16(const QString& text)
{
    ByteArray bytes;
    for (const QChar c : text) {
        bytes.push_back(std::uint8_t(c.unicode() & 0xff));
        bytes.push_back(std::uint8_t(c.unicode() >> 8));
    }
    return bytes;
}

// Deterministic filler for byte-for-byte round trips. Byte i is (i * 7 + salt) modulo 256, so salt
// 1 gives 01 08 0F 16 …. The different salts keep one case's data from matching another's.
ByteArray Pattern(int count, int salt)
{
    ByteArray bytes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        bytes[std::size_t(i)] = std::uint8_t(i * 7 + salt);
    return bytes;
}

// Reads a little-endian 32-bit word at `offset`. If fewer than offset + 4 bytes exist, it returns
// 0xffffffff instead of reading past the end, so a short reply fails the comparisons below.
quint32 At(const ByteArray& bytes, int offset)
{
    return bytes.size() >= std::size_t(offset + 4) ? qFromLittleEndian<quint32>(bytes.data() + offset)
                                                   : 0xffffffffu;
}

// Extra property for the log reads of properties 12 and 13 in most tests here. The trace and punch
// tests pass {1, 0} instead.
ByteArray LogSelectorAll()
{
    return {0, 0};
}

// Six-byte extra data for the log reads. With it, the checks below expect every seeded record to
// come back.
ByteArray LogRangeWide()
{
    return {13, 1, 1, 50, 1, 1};
}

// Each test starts its own simulator process in `m_sim` and talks to it through `m_connection`.
// `m_device` is the record that Open stored, and Get, Set and Counter reuse it.
class ReaderSimTest : public ::testing::Test
{
protected:
    // The default timeouts are static, so they apply to every connection a test makes. The tests
    // that need short waits set their own before opening.
    void SetUp() override { TTq5080DeviceConnection::SetDefaultTimeouts(3000, 5000); }
    // Puts the static timeouts back to (0, 0) and clears the clock source, because both are static
    // and would otherwise carry over into the next test.
    void TearDown() override
    {
        TTq5080DeviceConnection::SetDefaultTimeouts(0, 0);
        TTq5080DeviceConnection::SetClockSource({});
    }

    // In gtest, a failed ASSERT inside this void helper only returns from the helper. The test
    // body goes on, and its Open then fails too.
    void Start(const QStringList& args = {})
    {
        ASSERT_TRUE(m_sim.Start(args)) << m_sim.ErrorText().toStdString();
    }

    // Points the device at the simulator's loopback port. The address must be numeric, as the
    // "localhost" case below shows. The defaults, password "0" and device number 1, open against a
    // simulator started without --password or --device-no.
    IDevice Device(const QString& password = QStringLiteral("0"), int deviceNo = 1) const
    {
        IDevice device;
        device.DeviceNo = deviceNo;
        device.Password = password;
        device.Model = QStringLiteral("TQC5080");
        device.CommunicationType = 1;
        device.ConnectionOption = 5;
        device.IpAddress = QStringLiteral("127.0.0.1");
        device.IpPort = m_sim.Port();
        return device;
    }

    // A get with fresh arrays; the reply, or nothing when the terminal refused.
    std::optional<ByteArray> Get(int property, ByteArray extraProperty, ByteArray extraData)
    {
        // Both arrays are copies, so GetProperty may overwrite them freely. On success,
        // `extraData` holds the reply.
        if (!m_connection.GetProperty(property, extraProperty, m_device, extraData))
            return std::nullopt;
        return extraData;
    }
    bool Set(int property, ByteArray extraProperty, ByteArray extraData)
    {
        // The arrays are copies here too, so whatever SetProperty does to them stays local to this
        // call.
        return m_connection.SetProperty(property, extraProperty, m_device, extraData);
    }
    // Reads property 8 with Num(8) and returns the word at `offset`. It returns 0xffffffff when
    // the read is refused or the reply is too short. In these tests, offset 0 follows --users, and
    // offsets 24 and 32 follow --records.
    quint32 Counter(int offset)
    {
        const std::optional<ByteArray> counters = Get(8, Zero(2), Num(8));
        return counters ? At(*counters, offset) : 0xffffffffu;
    }

    // Open's result must be above 0; a return of 0 means no session. On failure, the simulator's
    // standard error is printed to show why.
    void Open()
    {
        m_device = Device();
        ASSERT_GT(m_connection.Open(m_device), 0) << m_sim.StandardError().toStdString();
    }

    // The simulator process; its port feeds Device. The other two fields are the fixture's session
    // and the device record it was opened with.
    TSimProcess m_sim;
    TTq5080DeviceConnection m_connection;
    IDevice m_device;
};

// Every case writes and then reads back over the same session. The read always passes two zero
// bytes as its extra property, whatever the write used. For "system parameter", the write carries
// index 3 and value 77 in its data, and the read names index 3 and expects 77 back.
TEST_F(ReaderSimTest, WritableDevicePropertiesReadBackWhatWasSet)
{
    Start();
    Open();
    struct TCase
    {
        const char* name;
        int property;
        ByteArray setProperty, setData; // the write
        ByteArray getData;              // the read's extra data (its extra property is two zero bytes)
        ByteArray expected;
    } const cases[] = {
        {"alarms", 2, Num(65), Pattern(24 * 8, 1), Num(65), Pattern(24 * 8, 1)},
        {"welcome title", 5, Num(60), Text16(QStringLiteral("Hoş geldiniz")), Num(60),
         Text16(QStringLiteral("Hoş geldiniz"))},
        {"standby title", 6, Num(61), Text16(QStringLiteral("Bekleme")), Num(61),
         Text16(QStringLiteral("Bekleme"))},
        {"messages", 15, Num(64), Pattern(10 * 84, 2), Num(64), Pattern(10 * 84, 2)},
        {"timer-off", 21, Num(66), Pattern(2 * 12 * 4, 3), Num(66), Pattern(2 * 12 * 4, 3)},
        {"system parameter", 26, Zero(2), Concat(Num(3), Num(77)), Num(3), Num(77)},
        {"busy status", 16, Zero(2), Num(1), Zero(2), Num(1)},
        {"idle status", 16, Zero(2), Num(0), Zero(2), Num(0)},
    };
    // SCOPED_TRACE labels any failure with the case name, and the EXPECTs let later cases run
    // after one fails. The two status cases run in order: busy (1) is read back, then idle (0).
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Set(c.property, c.setProperty, c.setData));
        // The expected bytes are wrapped in an optional, so a refusal (nullopt) also fails the
        // comparison.
        EXPECT_EQ(Get(c.property, Zero(2), c.getData), std::optional<ByteArray>(c.expected));
    }
}

// The simulator is seeded with 5 users and 40 records, and the checks derive their sizes from
// those counts. The attendance log is a count word plus 32 bytes per record: 4 + 40 * 32 = 1284.
// The user list is a count word plus 64 bytes per user: 4 + 5 * 64 = 324. The management log's
// count is not seeded, so only the size-to-count relation is checked.
TEST_F(ReaderSimTest, ReadOnlyDevicePropertiesAnswerInTheirLayout)
{
    Start(
        {QStringLiteral("--users"), QStringLiteral("5"), QStringLiteral("--records"), QStringLiteral("40")});
    Open();
    struct TCase
    {
        const char* name;
        int property;
        ByteArray extraProperty, extraData;
        std::function<bool(const ByteArray&)> check;
    } const cases[] = {
        {"firmware", 0, Zero(2), Num(63), [](const ByteArray& r) { return !r.empty() && r.size() % 2 == 0; }},
        {"model", 25, Zero(2), Num(62),
         [](const ByteArray& r) { return r == Text16(QStringLiteral("TQC5080")); }},
        {"MAC", 22, Zero(2), Zero(2), [](const ByteArray& r) { return r.size() == 6; }},
        {"clock", 10, Zero(2), Zero(2),
         [](const ByteArray& r) { return r.size() == 6 && r[1] >= 1 && r[1] <= 12; }},
        {"counters", 8, Zero(2), Num(8),
         [](const ByteArray& r) {
             // Nine 32-bit words make 36 bytes. Word 0 matches --users, and the words at offsets
             // 24 and 32 match --records.
             return r.size() == 36 && At(r, 0) == 5 && At(r, 24) == 40 && At(r, 32) == 40;
         }},
        {"attendance log", 13, LogSelectorAll(), LogRangeWide(),
         [](const ByteArray& r) { return At(r, 0) == 40 && r.size() == 4 + 40 * 32; }},
        {"management log", 12, LogSelectorAll(), LogRangeWide(),
         [](const ByteArray& r) { return r.size() == 4 + At(r, 0) * 48; }},
        {"user list", 14, Text16(QStringLiteral("0")), Zero(6),
         [](const ByteArray& r) { return At(r, 0) == 5 && r.size() == 4 + 5 * 64; }},
    };
    // This ASSERT returns from the whole test body, so the first refused read ends the test. A
    // wrong layout only marks its case as failed.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ByteArray> reply = Get(c.property, c.extraProperty, c.extraData);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(c.check(*reply)) << "reply of " << reply->size() << " bytes";
    }
}

// Seeded with 4 users and 10 records. Each action is checked through Counter, reading the user
// count at offset 0 and the record count at offset 32.
TEST_F(ReaderSimTest, DeviceActionsTakeEffect)
{
    Start(
        {QStringLiteral("--users"), QStringLiteral("4"), QStringLiteral("--records"), QStringLiteral("10")});
    Open();
    // Upload of a sound piece, deleting one user, erasing the attendance log, then initialising.
    EXPECT_TRUE(Set(27, Concat(Num(8), Num(0)), Pattern(1000, 4)));
    // Deletes user "2", named as UTF-16 text in the data. The user count falls from 4 to 3.
    EXPECT_TRUE(Set(14, Zero(2), Text16(QStringLiteral("2"))));
    EXPECT_EQ(Counter(0), 3u);
    // Erasing the attendance log brings the record count at offset 32 to 0.
    EXPECT_TRUE(Set(13, Zero(2), Zero(6)));
    EXPECT_EQ(Counter(32), 0u);
    EXPECT_TRUE(Set(12, Zero(2), Zero(6)));
    // After initialising, the user count at offset 0 is 0 as well.
    EXPECT_TRUE(Set(7, Zero(2), Zero(6)));
    EXPECT_EQ(Counter(0), 0u);
    // A property the terminal does not know is a refusal, not an error.
    EXPECT_FALSE(Set(99, Zero(2), Zero(2)));
    EXPECT_FALSE(Get(99, Zero(2), Zero(2)).has_value());
}

// Each case writes one property of user "2" with a filled record, reads it into a fresh record,
// and checks the result. Three users are seeded.
TEST_F(ReaderSimTest, UserPropertiesRoundTripAndFillTheGivenRecord)
{
    Start({QStringLiteral("--users"), QStringLiteral("3")});
    Open();
    // Sets the id on both the record and its first enrollment record, so both carry "2".
    const auto user = [](const QString& id) {
        IUserExtPtr record = CoUserExt::Create();
        record->UserID = id;
        record->Enrolls[0]->UserID = id;
        return record;
    };
    struct TCase
    {
        const char* name;
        int property;
        ByteArray extraProperty;                    // of both calls
        std::function<void(IUserExt&)> fill;        // the write's record
        std::function<void(IUserExt&)> prepareRead; // the read's record before the call
        std::function<bool(const IUserExt&)> check; // the read's record after the call
    } const cases[] = {
        {"name", 0, Zero(2), [](IUserExt& u) { u.UserName = QStringLiteral("Çağla Işık"); }, [](IUserExt&) {},
         [](const IUserExt& u) { return u.UserName == QStringLiteral("Çağla Işık"); }},
        {"extra information", 2, Zero(2), [](IUserExt& u) { u.ExtInfo = QStringLiteral("vardiya B"); },
         [](IUserExt&) {}, [](const IUserExt& u) { return u.ExtInfo == QStringLiteral("vardiya B"); }},
        {"privilege", 5, Zero(2), [](IUserExt& u) { u.Privilege = 8; }, [](IUserExt&) {},
         [](const IUserExt& u) { return u.Privilege == 8; }},
        {"password",
         7,
         {},
         [](IUserExt& u) { u.Enrolls[0]->Password = QStringLiteral("4711"); },
         [](IUserExt&) {},
         [](const IUserExt& u) { return u.Enrolls[0]->Password == QStringLiteral("4711"); }},
        {"card",
         7,
         {},
         [](IUserExt& u) { u.Enrolls[0]->CardID = QStringLiteral("123456"); },
         [](IUserExt&) {},
         [](const IUserExt& u) { return u.Enrolls[0]->CardID == QStringLiteral("123456"); }},
        {"fingerprint 2",
         7,
         {},
         [](IUserExt& u) {
             // Three 498-byte blocks (1494 bytes) are written. The check expects only the last
             // block back, after the read was prepared with EnrollType 2.
             u.Enrolls[0]->EnrollType = 2;
             u.Enrolls[0]->SetFingerprintData(Pattern(3 * 498, 9));
         },
         [](IUserExt& u) { u.Enrolls[0]->EnrollType = 2; },
         [](const IUserExt& u) {
             const ByteArray all = Pattern(3 * 498, 9);
             return u.Enrolls[0]->FingerprintData() == ByteArray(all.end() - 498, all.end());
         }},
        {"enrollment data", 1, Zero(2),
         [](IUserExt& u) {
             // Writes 10 * 498 = 4980 fingerprint bytes. The check wants the same total size,
             // bytes 498 to 995 matching, and bit 10 set in EnrollType besides bit 1, which is the
             // only bit the write sets.
             u.Privilege = 2;
             u.UserName = QStringLiteral("Ayşe");
             u.Enrolls[0]->EnrollType = 1 << 1;
             u.Enrolls[0]->SetFingerprintData(Pattern(10 * 498, 5));
             u.Enrolls[0]->Password = QStringLiteral("99");
         },
         [](IUserExt&) {},
         [](const IUserExt& u) {
             const ByteArray& fp = u.Enrolls[0]->FingerprintData();
             const ByteArray all = Pattern(10 * 498, 5);
             return u.Privilege == 2 && u.UserName == QStringLiteral("Ayşe") &&
                    (u.Enrolls[0]->EnrollType & 2) && (u.Enrolls[0]->EnrollType & (1 << 10)) &&
                    u.Enrolls[0]->Password == QStringLiteral("99") && fp.size() == all.size() &&
                    std::equal(fp.begin() + 498, fp.begin() + 996, all.begin() + 498);
         }},
    };
    // Operation codes of property 7: write and read for fingerprint 1/0, password 4/3, card 7/6.
    const std::map<QString, std::pair<int, int>> credentialOps = {{QStringLiteral("password"), {4, 3}},
                                                                  {QStringLiteral("card"), {7, 6}},
                                                                  {QStringLiteral("fingerprint 2"), {1, 0}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The table leaves property 7's extra property empty. Here it is replaced by Num(write
        // code) for the write and Num(read code) for the read, looked up by case name. `at` throws
        // if a property-7 case has no entry in the map.
        ByteArray writeProperty = c.extraProperty, readProperty = c.extraProperty;
        if (c.property == 7) {
            writeProperty = Num(credentialOps.at(QLatin1String(c.name)).first);
            readProperty = Num(credentialOps.at(QLatin1String(c.name)).second);
        }
        IUserExtPtr written = user(QStringLiteral("2"));
        c.fill(*written);
        ByteArray data = Zero(6);
        // `data` starts as six zero bytes and is passed by reference.
        EXPECT_TRUE(m_connection.SetUserProperty(c.property, writeProperty, *written, data));

        IUserExtPtr read = user(QStringLiteral("2"));
        c.prepareRead(*read);
        // The first enrollment pointer is captured before the read, so the check below can confirm
        // the read filled this same object instead of replacing it.
        const IEnrollExt* firstEnroll = read->Enrolls[0].get();
        // Reset so the read starts from six zero bytes, whatever the write left in `data`.
        data = Zero(6);
        ASSERT_TRUE(m_connection.GetUserProperty(c.property, readProperty, *read, data));
        EXPECT_TRUE(c.check(*read));
        // The windows hold on to the record and its first enrollment record: both are filled in place.
        EXPECT_EQ(read->Enrolls[0].get(), firstEnroll);
    }
    IUserExtPtr unknown = user(QStringLiteral("777"));
    ByteArray extraProperty = Zero(2), data = Zero(6);
    // Reading a user id the simulator does not hold returns false rather than raising.
    EXPECT_FALSE(m_connection.GetUserProperty(0, extraProperty, *unknown, data));
}

// The clock source is static; TearDown clears it again. A set of property 10 with only zero bytes
// takes its time from the source.
TEST_F(ReaderSimTest, ClockSetWithoutTimeSendsTheHostClock)
{
    Start();
    Open();
    const QDateTime fixed(QDate(2031, 2, 3), QTime(4, 5, 6));
    TTq5080DeviceConnection::SetClockSource([fixed] { return fixed; });
    ByteArray extraProperty = Zero(2), extraData = Zero(2);
    ASSERT_TRUE(m_connection.SetProperty(10, extraProperty, m_device, extraData));
    EXPECT_EQ(extraData, Zero(2)); // a set leaves the caller's bytes alone

    const std::optional<ByteArray> clock = Get(10, Zero(2), Zero(2));
    ASSERT_TRUE(clock.has_value());
    ASSERT_EQ(clock->size(), 6u);
    // The six clock bytes are year minus 2000, month, day, hour, minute and second. For 2031-02-03
    // 04:05:06 that is 31 2 3 4 5 6.
    const QDateTime read(QDate(2000 + (*clock)[0], (*clock)[1], (*clock)[2]),
                         QTime((*clock)[3], (*clock)[4], (*clock)[5]));
    // Up to five seconds are allowed between the value sent and the value read back, since the
    // terminal's clock runs on after the set.
    EXPECT_LE(std::abs(fixed.secsTo(read)), 5) << read.toString(Qt::ISODate).toStdString();
}

// Eight calls give eight lines. Open's login adds none, and status writes are labelled busy or
// idle by their value.
TEST_F(ReaderSimTest, TraceHasOneLinePerRequest)
{
    Start({QStringLiteral("--users"), QStringLiteral("2"), QStringLiteral("--records"), QStringLiteral("3")});
    Open();
    Set(10, Zero(2), Zero(2));
    Set(16, Zero(2), Num(1));
    Get(8, Zero(2), Num(8));
    Get(13, {1, 0}, LogRangeWide());
    Set(16, Zero(2), Num(0));
    Set(13, Zero(2), Zero(6));
    IUserExtPtr user = CoUserExt::Create();
    user->UserID = QStringLiteral("1");
    ByteArray extraProperty = Zero(2), data = Zero(6);
    // The user calls reuse `extraProperty` and `data`, so the set of property 5 gets whatever the
    // get left in them.
    m_connection.GetUserProperty(0, extraProperty, *user, data);
    m_connection.SetUserProperty(5, extraProperty, *user, data);
    // The trace is compared only after the session is closed.
    m_connection.Close();
    EXPECT_EQ(m_sim.TraceLines(), (QStringList{"set 10", "set 16 busy", "get 8", "get 13", "set 16 idle",
                                               "set 13", "getuser 0", "setuser 5"}));
}

// The simulator is started with password 4321 and device number 3. Each case opens its own
// connection, so a refused login leaves nothing behind for the next case.
TEST_F(ReaderSimTest, LoginNeedsThePasswordAndDeviceNumber)
{
    Start({QStringLiteral("--password"), QStringLiteral("4321"), QStringLiteral("--device-no"),
           QStringLiteral("3")});
    struct TCase
    {
        QString password;
        int deviceNo;
        bool opens;
    } const cases[] = {{QStringLiteral("4321"), 3, true},  {QStringLiteral("04321"), 3, true},
                       {QStringLiteral("4320"), 3, false}, {QStringLiteral("0"), 3, false},
                       {QStringLiteral(""), 3, false},     {QStringLiteral("4321"), 1, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.password.toStdString() + " / " + std::to_string(c.deviceNo));
        TTq5080DeviceConnection connection;
        IDevice device = Device(c.password, c.deviceNo);
        // A leading zero ("04321") still opens. "4320", "0", the empty string and the wrong device
        // number with the right password are all refused.
        EXPECT_EQ(connection.Open(device) > 0, c.opens);
        ByteArray extraProperty = Zero(2), extraData = Num(8);
        if (c.opens)
            EXPECT_TRUE(connection.GetProperty(8, extraProperty, device, extraData));
        else
            EXPECT_THROW(connection.GetProperty(8, extraProperty, device, extraData), EComponentError);
    }
}

TEST_F(ReaderSimTest, UnreachableOrSilentPeersGiveZeroFromOpen)
{
    // A short second timeout (300) lets the silent peers fail quickly.
    TTq5080DeviceConnection::SetDefaultTimeouts(2000, 300);
    // A port nobody listens on any more.
    QTcpServer closed;
    // Listening on port 0 takes a free port. Closing at once leaves a port where connections are
    // refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // A listener that takes connections and never says a word (the kernel completes the handshake).
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // This simulator accepts the connection but holds back the hello, unlike the plain listener
    // above, which never sends anything at all.
    TSimProcess stallHello;
    ASSERT_TRUE(stallHello.Start({QStringLiteral("--stall-hello")})) << stallHello.ErrorText().toStdString();
    Start(); // a healthy terminal, for the addresses that must not reach it

    struct TCase
    {
        QString address;
        int port;
    } const cases[] = {{QStringLiteral("127.0.0.1"), closedPort},
                       {QStringLiteral("127.0.0.1"), silent.serverPort()},
                       {QStringLiteral("127.0.0.1"), stallHello.Port()},
                       {QStringLiteral("127.0.0.1"), 0},
                       {QStringLiteral("127.0.0.1"), 70000},
                       {QStringLiteral(""), m_sim.Port()},
                       // Names are not looked up (this one would resolve from the hosts file).
                       {QStringLiteral("localhost"), m_sim.Port()}};
    // Every case must give 0 from Open and a raise from the next call. Port 0 and 70000 (above
    // 65535) are invalid. The empty address and "localhost" point at the healthy simulator,
    // showing the address itself is rejected.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.address.toStdString() + ":" + std::to_string(c.port));
        TTq5080DeviceConnection connection;
        IDevice device = Device();
        device.IpAddress = c.address;
        device.IpPort = c.port;
        EXPECT_EQ(connection.Open(device), 0);
        ByteArray extraProperty = Zero(2), extraData = Num(8);
        EXPECT_THROW(connection.GetProperty(8, extraProperty, device, extraData), EComponentError);
    }
    // The simulator whose hello was stalled must still be running after the abandoned Open.
    EXPECT_TRUE(stallHello.Running());
}

// Each fault is set to hit the second call. Only --drop-mid-reply carries out that call before its
// reply is lost, so only then does the title read back later as "Kayıp".
TEST_F(ReaderSimTest, BrokenRepliesRaiseAndTheTerminalServesTheNextSession)
{
    TTq5080DeviceConnection::SetDefaultTimeouts(2000, 500);
    struct TCase
    {
        const char* fault;
        bool carriedOut; // whether the terminal did the call whose reply was lost
    } const cases[] = {{"--drop-after", false},
                       {"--drop-mid-reply", true},
                       {"--stall-after", false},
                       {"--malformed-after", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.fault);
        // A fresh simulator is started for each case, and it must stop cleanly at the end of that
        // case.
        TSimProcess sim;
        ASSERT_TRUE(sim.Start({QLatin1String(c.fault), QStringLiteral("2")}))
            << sim.ErrorText().toStdString();
        TTq5080DeviceConnection connection;
        IDevice device = Device();
        device.IpPort = sim.Port();
        ASSERT_GT(connection.Open(device), 0);
        ByteArray extraProperty = Zero(2), status = Num(1);
        EXPECT_TRUE(connection.SetProperty(16, extraProperty, device, status)); // call 1
        ByteArray title = Text16(QStringLiteral("Kayıp"));
        ByteArray code = Num(60);
        EXPECT_THROW(connection.SetProperty(5, code, device, title), EComponentError); // call 2
        // The session is over; further calls raise rather than read a stray reply.
        ByteArray counters = Num(8);
        EXPECT_THROW(connection.GetProperty(8, extraProperty, device, counters), EComponentError);

        // A new session to the same simulator must still open. Reading property 5 with Num(60)
        // then shows whether call 2 took effect.
        TTq5080DeviceConnection next;
        ASSERT_GT(next.Open(device), 0) << "terminal stopped serving";
        ByteArray read = Num(60);
        ByteArray zero = Zero(2);
        ASSERT_TRUE(next.GetProperty(5, zero, device, read));
        EXPECT_EQ(read == Text16(QStringLiteral("Kayıp")), c.carriedOut);
        EXPECT_TRUE(sim.Stop());
    }
}

TEST_F(ReaderSimTest, ATricklingTerminalIsCutOffByTheFramesOverallDeadline)
{
    // A byte every 200 ms never lets the 500 ms wait for the next piece expire, and would bring a
    // whole challenge or counters reply in after several seconds: only the overall deadline of a
    // frame (reply timeout plus its size at the floor rate) refuses it.
    TTq5080DeviceConnection::SetDefaultTimeouts(2000, 500);
    struct TCase
    {
        const char* trickleAfter;
        bool opens; // the handshake itself is not trickled
    } const cases[] = {{"0", false}, {"1", true}};
    // With "0" even the handshake is trickled, so Open fails. With "1" the session opens, and the
    // counters reply is cut off.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.trickleAfter);
        TSimProcess sim;
        ASSERT_TRUE(sim.Start(
            {QStringLiteral("--trickle-after"), QLatin1String(c.trickleAfter), QStringLiteral("200")}))
            << sim.ErrorText().toStdString();
        TTq5080DeviceConnection connection;
        IDevice device = Device();
        device.IpPort = sim.Port();
        ASSERT_EQ(connection.Open(device) > 0, c.opens);
        if (c.opens) {
            ByteArray extraProperty = Zero(2), counters = Num(8);
            try {
                connection.GetProperty(8, extraProperty, device, counters);
                ADD_FAILURE() << "a trickled reply was taken";
            } catch (const EComponentError& e) {
                // The message text tells the frame's overall deadline apart from other failures,
                // such as a piece timeout.
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("was not complete within")))
                    << e.what();
            }
        }
        // The trickling simulator must survive the abandoned session.
        EXPECT_TRUE(sim.Running());
    }
}

TEST_F(ReaderSimTest, RefusalsReturnFalse)
{
    // Properties 13 and 22 are refused, and a busy status write is refused while idle is accepted.
    // Five records are seeded.
    Start({QStringLiteral("--refuse-property"), QStringLiteral("13"), QStringLiteral("--refuse-property"),
           QStringLiteral("22"), QStringLiteral("--refuse-busy"), QStringLiteral("--records"),
           QStringLiteral("5")});
    Open();
    EXPECT_FALSE(Get(13, LogSelectorAll(), LogRangeWide()).has_value());
    EXPECT_FALSE(Get(22, Zero(2), Zero(2)).has_value());
    EXPECT_FALSE(Set(16, Zero(2), Num(1)));
    EXPECT_TRUE(Set(16, Zero(2), Num(0)));
    // The refused log read left the five records in place.
    EXPECT_EQ(Counter(32), 5u);
}

// The punch comes after the reply to the second call, and it is counted at offset 24. That count
// starts at 0 because no --records option is given.
TEST_F(ReaderSimTest, PunchArrivesAfterTheAskedCall)
{
    Start({QStringLiteral("--users"), QStringLiteral("3"), QStringLiteral("--punch-after"),
           QStringLiteral("2"), QStringLiteral("--punch-user"), QStringLiteral("3")});
    Open();
    EXPECT_EQ(Counter(24), 0u); // call 1
    EXPECT_EQ(Counter(24), 0u); // call 2, the punch comes after its reply
    EXPECT_EQ(Counter(24), 1u);
    // The log then holds just the punch: 4 + 32 = 36 bytes.
    const std::optional<ByteArray> log = Get(13, {1, 0}, LogRangeWide());
    ASSERT_TRUE(log.has_value());
    ASSERT_EQ(log->size(), 4u + 32u);
    // Bytes 8 and 9 of the reply are bytes 4 and 5 of the one record. They hold the user id "3" as
    // UTF-16, matching --punch-user.
    EXPECT_EQ(ByteArray(log->begin() + 8, log->begin() + 10), Text16(QStringLiteral("3")));
}

TEST_F(ReaderSimTest, GarbageOnThePortDoesNotStopTheTerminal)
{
    Start();
    // 64 KiB from a fixed seed (7), so every run sends the same bytes. fillRange counts 32-bit
    // words, hence 65536 / 4 = 16384.
    QByteArray random(64 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    const QByteArray attacks[] = {
        random,
        QByteArray::fromHex("ffffffff") + random,                 // a huge length
        QByteArray::fromHex("00000000"),                          // a zero length
        QByteArray::fromHex("00100000") + QByteArray(100, 'a'),   // half a (too big for a login) frame
        QByteArray::fromHex("0000000a") + QByteArray(5, 'b'),     // half a frame, then gone
        QByteArray::fromHex("00000002") + QByteArray("\xa0\xa0"), // whole CBOR, not a hello
    };
    // Each byte string gets its own raw socket: connect, write, wait briefly, then abort the
    // connection.
    for (const QByteArray& attack : attacks) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(m_sim.Port()));
        ASSERT_TRUE(socket.waitForConnected(3000));
        socket.write(attack);
        socket.waitForBytesWritten(3000);
        socket.waitForReadyRead(200); // give the terminal a moment to judge it
        socket.abort();
    }
    // After all of them, the simulator must still be running and serve a normal session and read.
    ASSERT_TRUE(m_sim.Running());
    Open();
    EXPECT_TRUE(Get(8, Zero(2), Num(8)).has_value());
}

TEST_F(ReaderSimTest, SeveralSessionsAtOnce)
{
    Start({QStringLiteral("--users"), QStringLiteral("2")});
    TTq5080DeviceConnection first, second;
    IDevice device = Device();
    ASSERT_GT(first.Open(device), 0);
    ASSERT_GT(second.Open(device), 0);
    // The order first, second, first checks that the first session still works after the second
    // has been used. Each reply reports the 2 seeded users at offset 0.
    for (TTq5080DeviceConnection* connection : {&first, &second, &first}) {
        ByteArray extraProperty = Zero(2), extraData = Num(8);
        ASSERT_TRUE(connection->GetProperty(8, extraProperty, device, extraData));
        EXPECT_EQ(At(extraData, 0), 2u);
    }
}

TEST_F(ReaderSimTest, BusyIsHeldByOneConnectionAtATime)
{
    Start();
    IDevice device = Device();
    // Writes status 16 over the given connection. The value 1 asks for busy and 0 for idle.
    auto status = [&device](TTq5080DeviceConnection& connection, int value) {
        ByteArray extraProperty = Zero(2), extraData = Num(value);
        return connection.SetProperty(16, extraProperty, device, extraData);
    };
    TTq5080DeviceConnection holder, other;
    ASSERT_GT(holder.Open(device), 0);
    ASSERT_GT(other.Open(device), 0);

    ASSERT_TRUE(status(holder, 1));
    EXPECT_FALSE(status(other, 1)); // held by the other connection
    EXPECT_FALSE(status(other, 0)); // nor can it release what it does not hold
    EXPECT_TRUE(status(holder, 1)); // the holder may repeat itself
    EXPECT_TRUE(status(holder, 0)); // its idle releases the terminal
    ASSERT_TRUE(status(other, 1));
    EXPECT_FALSE(status(holder, 1));

    other.Close(); // a disconnect releases it as well
    // The simulator sees the disconnect asynchronously, so the holder's busy request is retried
    // for up to 5000 ms until it is accepted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return status(holder, 1); }, 5000));
}

TEST_F(ReaderSimTest, ClockOptionDatesSeededRecordsAndPunches)
{
    // The simulator's clock starts at 2000-01-01 00:00:00. It seeds 5 records, and the punch
    // follows the first call, which is the clock read.
    Start({"--clock", "2000-01-01T00:00:00", "--users", "2", "--records", "5", "--punch-after", "1"});
    Open();
    const std::optional<ByteArray> clock = Get(10, Zero(2), Zero(2));
    ASSERT_TRUE(clock.has_value());
    // The first three clock bytes are year minus 2000, month and day: 0 1 1.
    EXPECT_EQ(ByteArray(clock->begin(), clock->begin() + 3), ByteArray({0, 1, 1}));
    ByteArray extraProperty = LogSelectorAll();
    ByteArray extraData = ByteArray({0, 1, 1, 255, 12, 31});
    ASSERT_TRUE(m_connection.GetProperty(13, extraProperty, m_device, extraData));
    TTq5080Tools tools;
    // The parsed log holds the five seeded records plus the punch, and all of them are dated on
    // the simulator's starting day.
    const std::vector<IRecordExt> records = tools.BytesToGLogRecords(extraData);
    ASSERT_EQ(records.size(), 6u); // five seeded, one punch
    for (const IRecordExt& record : records)
        EXPECT_EQ(record.Clock.date(), QDate(2000, 1, 1)) << record.Clock.toString().toStdString();

    // The first value is before 2000, and the second is past 2000 + 255, which is more than the
    // one-byte year read in the clock test can hold. The third is not a date. Start must fail for
    // each.
    for (const char* bad : {"1999-12-31T23:59:59", "2256-01-01T00:00:00", "yesterday"}) {
        TSimProcess refused;
        EXPECT_FALSE(refused.Start({"--clock", bad})) << bad;
    }
}

TEST_F(ReaderSimTest, StateSurvivesARestart)
{
    Start({QStringLiteral("--users"), QStringLiteral("2"), QStringLiteral("--records"), QStringLiteral("7")});
    Open();
    ASSERT_TRUE(Set(5, Num(60), Text16(QStringLiteral("Günaydın"))));
    m_connection.Close();
    // The first simulator is stopped before the second one starts from its state file.
    ASSERT_TRUE(m_sim.Stop()) << m_sim.StandardError().toStdString();

    TSimProcess again;
    // The saved state wins over the seeding options.
    ASSERT_TRUE(again.Start(
        {QStringLiteral("--state"), m_sim.StateFile(), QStringLiteral("--records"), QStringLiteral("1000")}))
        << again.ErrorText().toStdString();
    TTq5080DeviceConnection connection;
    IDevice device = Device();
    device.IpPort = again.Port();
    ASSERT_GT(connection.Open(device), 0);
    ByteArray zero = Zero(2), title = Num(60), counters = Num(8);
    ASSERT_TRUE(connection.GetProperty(5, zero, device, title));
    EXPECT_EQ(title, Text16(QStringLiteral("Günaydın")));
    ASSERT_TRUE(connection.GetProperty(8, zero, device, counters));
    // The record count at offset 32 is the saved 7, not the 1000 asked for on the command line.
    EXPECT_EQ(At(counters, 32), 7u);
}

// 300000 records of 32 bytes each come to 4 + 9,600,000 bytes, which the reply must match exactly.
TEST_F(ReaderSimTest, LargeLogArrivesWhole)
{
    Start({QStringLiteral("--users"), QStringLiteral("50"), QStringLiteral("--records"),
           QStringLiteral("300000")});
    Open();
    const std::optional<ByteArray> log = Get(13, LogSelectorAll(), LogRangeWide());
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(At(*log, 0), 300000u);
    EXPECT_EQ(log->size(), 4u + 300000u * 32u);

    // Taken where it arrived, whoever asks is told of it piece by piece while it comes: always the
    // same place and size, more each time, and what it was told is what the reply then holds.
    struct TTold final : IReplyArrival
    {
        // Copies the first piece it is told of. Every later call must report the same pointer and
        // total, and no fewer arrived bytes than before; otherwise `steady` stays false.
        void Arrived(const std::uint8_t* bytes, std::size_t in, std::size_t size) noexcept override
        {
            if (!data)
                first = ByteArray(bytes, bytes + in);
            steady = steady && (!data || (bytes == data && size == total && in >= arrived));
            data = bytes;
            total = size;
            arrived = in;
            ++times;
        }
        const std::uint8_t* data = nullptr;
        std::size_t total = 0, arrived = 0;
        int times = 0;
        bool steady = true;
        ByteArray first;
    } told;
    ByteArray extraProperty = LogSelectorAll();
    TReplyBytes reply;
    // Reads the same log again, this time into `reply`, reporting progress to `told`.
    ASSERT_TRUE(m_connection.GetPropertyInPlace(13, extraProperty, m_device, LogRangeWide(), reply, &told));
    EXPECT_TRUE(std::equal(reply.data(), reply.data() + reply.size(), log->begin(), log->end()));
    // The reply came in more than one piece. The last report covers all of it at the reply's own
    // address.
    EXPECT_GT(told.times, 1);
    EXPECT_TRUE(told.steady);
    EXPECT_EQ(told.data, reply.data());
    EXPECT_EQ(told.total, reply.size());
    EXPECT_EQ(told.arrived, reply.size());
    ASSERT_FALSE(told.first.empty());
    // The first piece reported is a prefix of the log read earlier.
    EXPECT_TRUE(std::equal(told.first.begin(), told.first.end(), log->begin()));
}

// A connection that was never opened raises on a call, and closing it does not raise.
TEST(DeviceConnection, CallsOnAConnectionThatIsNotOpenRaise)
{
    TTq5080DeviceConnection connection;
    IDevice device;
    ByteArray extraProperty = Zero(2), extraData = Zero(2);
    EXPECT_THROW(connection.GetProperty(8, extraProperty, device, extraData), EComponentError);
    connection.Close(); // closing what is not open is harmless
}

TEST(DeviceConnection, WithoutAServerObjectEveryCallRaisesTheWrapperText)
{
    // The flag is static, so it is set back to true at the end for the tests that follow.
    TTq5080DeviceConnection::SetServerAvailableForTesting(false);
    TTq5080DeviceConnection connection;
    IDevice device;
    try {
        connection.Open(device);
        ADD_FAILURE() << "Open did not raise";
    } catch (const EComponentError& error) {
        // The raised text must equal DefaultInterfaceNullMessage exactly.
        EXPECT_STREQ(error.what(), DefaultInterfaceNullMessage);
    }
    TTq5080DeviceConnection::SetServerAvailableForTesting(true);
}

} // namespace
