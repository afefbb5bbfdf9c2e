// The simulated terminal's data model, driven through Handle() with the request bytes the program
// sends, and through the punch, seed and state-file entry points the simulator uses.
#include "simulator/TerminalModel.h"
#include "kavrin_devices/RecordLayouts.h"

#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <array>
#include <functional>

using namespace Kavrin_Devices_TLB;

namespace {

using Kind = TCallRequest::Kind;

// Packs a 32-bit value as four little-endian bytes, the form the requests use for codes, offsets
// and parameter numbers; for example, Num(8) gives {8, 0, 0, 0}.
ByteArray Num(qint32 value)
{
    ByteArray bytes(4);
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

// Encodes each QChar as two bytes, low byte first, so "6" becomes {'6', 0}. Text from here always
// has an even length, which the refused three-byte title further down does not.
ByteArray Text(const QString& text)
{
    ByteArray bytes;
    for (QChar c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c.unicode() & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c.unicode() >> 8));
    }
    return bytes;
}

// Takes the first part by value, so the caller's array is left as it was. Used where a field is
// two parts in a row, such as a parameter number followed by its value, or a sound code followed
// by an offset.
ByteArray Concat(ByteArray a, const ByteArray& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sends a request with no user record. The tests put selectors, codes and offsets in extraProperty
// or extraData exactly as the reply layout expects.
TCallReply Call(TTerminalModel& model, Kind kind, int property, ByteArray extraProperty, ByteArray extraData)
{
    TCallRequest request;
    request.kind = kind;
    request.property = property;
    request.extraProperty = std::move(extraProperty);
    request.extraData = std::move(extraData);
    return model.Handle(request);
}

// For the user properties. An empty extraProperty is replaced by two zero bytes, so this helper
// can never send an empty one. extraData is always six zero bytes.
TCallReply CallUser(TTerminalModel& model, Kind kind, int property, const IUserExt& user,
                    ByteArray extraProperty = {})
{
    TCallRequest request;
    request.kind = kind;
    request.property = property;
    request.extraProperty = extraProperty.empty() ? ByteArray(2) : std::move(extraProperty);
    request.extraData = ByteArray(6);
    request.user = user;
    return model.Handle(request);
}

// A user record as the program makes it: one enrollment record carrying the user ID.
IUserExt User(const QString& id)
{
    // Every credential and fingerprint helper below edits Enrolls.front(), so this record must
    // exist. The malformed-request test shows that writes with no record, or with a null one, are
    // refused.
    IUserExt user;
    user.UserID = id;
    user.Enrolls.push_back(std::make_shared<IEnrollExt>());
    user.Enrolls.front()->UserID = id;
    return user;
}

// Asks property 8 with code 8 and expects 36 bytes, nine little-endian 32-bit counters. A reply of
// any other size leaves all nine at zero, so a bad layout shows up as a count mismatch instead of
// a read past the end.
std::array<quint32, 9> Counters(TTerminalModel& model)
{
    const TCallReply reply = Call(model, Kind::Get, 8, ByteArray(2), Num(8));
    EXPECT_TRUE(reply.ok);
    std::array<quint32, 9> counts{};
    if (reply.extraData && reply.extraData->size() == 36) {
        for (int i = 0; i < 9; ++i) {
            counts[i] = qFromLittleEndian<quint32>(reply.extraData->data() + 4 * i);
        }
    }
    return counts;
}

// The attendance log as the transfer asks for it: selector bytes, then a date range.
std::vector<IRecordExt> ReadGLog(TTerminalModel& model, int newOnly, int clearNew,
                                 ByteArray range = {13, 1, 1, 50, 1, 1})
{
    // The two selector bytes are newOnly and clearNew. The default range is two-digit years with
    // month and day, from 13.1.1 to 50.1.1. The date test shows it includes a punch on 2050-01-01.
    const TCallReply reply =
        Call(model, Kind::Get, 13, {std::uint8_t(newOnly), std::uint8_t(clearNew)}, range);
    EXPECT_TRUE(reply.ok);
    return reply.extraData ? DecodeGLogRecords(*reply.extraData) : std::vector<IRecordExt>{};
}

// Keeps the reply order, so comparisons also check the order of the records.
QStringList Ids(const std::vector<IRecordExt>& records)
{
    QStringList ids;
    for (const IRecordExt& record : records) {
        ids << record.UserID;
    }
    return ids;
}

// Uses UTC, so the day boundaries checked below do not shift with the host's time zone.
QDateTime At(int year, int month, int day, int hour = 8, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// Fills FingerprintSize bytes with i*7+salt, truncated to 8 bits. Templates with different salts
// differ, and a zero byte cannot be mistaken for template content.
ByteArray Template(std::uint8_t salt)
{
    ByteArray bytes(TTerminalModel::FingerprintSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + salt);
    }
    return bytes;
}

// Builds (finger+1) slots of FingerprintSize zero bytes and copies the template into the last one.
// Finger 9 gives ten slots with the template in the tenth, and finger 0 gives a single slot.
// Property 7 with operation 1 writes it.
bool WriteFingerprint(TTerminalModel& model, const QString& id, int finger, const ByteArray& tmpl)
{
    IUserExt user = User(id);
    ByteArray data(static_cast<std::size_t>(finger + 1) * TTerminalModel::FingerprintSize, 0);
    std::copy(tmpl.begin(), tmpl.end(), data.end() - TTerminalModel::FingerprintSize);
    user.Enrolls.front()->EnrollType = finger;
    user.Enrolls.front()->SetFingerprintData(data);
    return CallUser(model, Kind::SetUser, 7, user, Num(1)).ok;
}

// Sets Password and CardID to the same value, so the operation number decides which one the model
// keeps. The tests use 4 for the password and 7 for the card; operation 6 reads the card back.
bool WriteCredential(TTerminalModel& model, const QString& id, int op, const QString& value)
{
    IUserExt user = User(id);
    user.Enrolls.front()->Password = value;
    user.Enrolls.front()->CardID = value;
    return CallUser(model, Kind::SetUser, 7, user, Num(op)).ok;
}

// Property 5 writes the user's privilege.
bool SetPrivilege(TTerminalModel& model, const QString& id, int privilege)
{
    IUserExt user = User(id);
    user.Privilege = privilege;
    return CallUser(model, Kind::SetUser, 5, user).ok;
}

} // namespace

// The nine counters follow every change of users and logs; offset 24 / 32 are what the transfer reads.
TEST(TerminalModel, CountersFollowTheData)
{
    // The constructor takes the device number and then the password, as the parameter test reads
    // them back as parameters 21 and 25.
    TTerminalModel model(3, 0);
    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::array<quint32, 9> counts; // as the reply, with the two SLog counters left 0
    };
    // The steps run in order on one model, so each expected array is cumulative. For example, "one
    // more punch" gives index 6 a value of 1 (new records) and index 8 a value of 4 (all records),
    // because the step before cleared the new position.
    const Step steps[] = {
        {"empty", [] {}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"three punches",
         [&] {
             for (const char* id : {"1", "2", "3"}) {
                 ASSERT_TRUE(model.AddPunch(QString::fromLatin1(id), At(2024, 5, 2)));
             }
         },
         {0, 0, 0, 0, 0, 0, 3, 0, 3}},
        {"fingerprints of user 5",
         [&] {
             // Two fingers of one user give the first counter 1 and the third counter 2.
             ASSERT_TRUE(WriteFingerprint(model, "5", 9, Template(1)));
             ASSERT_TRUE(WriteFingerprint(model, "5", 0, Template(2)));
         },
         {1, 0, 2, 0, 0, 0, 3, 0, 3}},
        {"password and card",
         [&] {
             // User 5 gets a password and user 6 gets a card, which adds a second user.
             ASSERT_TRUE(WriteCredential(model, "5", 4, "1234"));
             ASSERT_TRUE(WriteCredential(model, "6", 7, "99887766"));
         },
         {2, 0, 2, 1, 1, 0, 3, 0, 3}},
        {"manager", [&] { ASSERT_TRUE(SetPrivilege(model, "6", 2)); }, {2, 1, 2, 1, 1, 0, 3, 0, 3}},
        {"new position cleared",
         [&] { ASSERT_EQ(ReadGLog(model, 1, 1).size(), 3u); },
         {2, 1, 2, 1, 1, 0, 0, 0, 3}},
        {"one more punch",
         [&] { ASSERT_TRUE(model.AddPunch("7", At(2024, 5, 3))); },
         {2, 1, 2, 1, 1, 0, 1, 0, 4}},
        {"clear finger 9",
         [&] {
             IUserExt user = User("5");
             user.Enrolls.front()->EnrollType = 9;
             // Operation 2 with EnrollType 9 removes finger 9 only, so the third counter drops
             // from 2 to 1 while finger 0 stays.
             ASSERT_TRUE(CallUser(model, Kind::SetUser, 7, user, Num(2)).ok);
         },
         {2, 1, 1, 1, 1, 0, 1, 0, 4}},
        {"erase attendance log",
         [&] { ASSERT_TRUE(Call(model, Kind::Set, 13, ByteArray(2), ByteArray(6)).ok); },
         {2, 1, 1, 1, 1, 0, 0, 0, 0}},
        {"delete user 6",
         [&] { ASSERT_TRUE(Call(model, Kind::Set, 14, {}, Text("6")).ok); },
         {1, 0, 1, 0, 1, 0, 0, 0, 0}},
        {"delete all users",
         [&] { ASSERT_TRUE(Call(model, Kind::Set, 14, ByteArray(2), Text("0")).ok); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // SCOPED_TRACE names the failing step in the gtest output.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        std::array<quint32, 9> counts = Counters(model);
        // The management log grows with every change; its two counters are checked against it below.
        EXPECT_EQ(counts[5], static_cast<quint32>(model.SLogCount()));
        EXPECT_EQ(counts[7], static_cast<quint32>(model.HistorySLogCount()));
        // Both management log counters change with every step, so they are checked against the
        // model's accessors and then zeroed before the whole array is compared.
        counts[5] = counts[7] = 0;
        EXPECT_EQ(counts, step.counts);
        // Index 6 is the count of new attendance records and index 8 is the count of all of them.
        EXPECT_EQ(counts[6], static_cast<quint32>(model.GLogCount()));
        EXPECT_EQ(counts[8], static_cast<quint32>(model.HistoryGLogCount()));
    }
}

TEST(TerminalModel, NewRecordSelectorAndPositionClearFlag)
{
    TTerminalModel model;
    ASSERT_TRUE(model.AddPunch("1", At(2024, 1, 1)));
    ASSERT_TRUE(model.AddPunch("2", At(2024, 1, 2)));

    EXPECT_EQ(Ids(ReadGLog(model, 1, 0)), QStringList({"1", "2"}));
    // A new-only read without the clear flag changes nothing, so the same two records come back.
    EXPECT_EQ(Ids(ReadGLog(model, 1, 0)), QStringList({"1", "2"}))
        << "a read without the flag keeps them new";
    EXPECT_EQ(Ids(ReadGLog(model, 1, 1)), QStringList({"1", "2"}));
    // After the flagged read, no record is new until another punch is added.
    EXPECT_TRUE(ReadGLog(model, 1, 0).empty());
    ASSERT_TRUE(model.AddPunch("3", At(2024, 1, 3)));
    EXPECT_EQ(Ids(ReadGLog(model, 1, 0)), QStringList({"3"}));
    // Selector 0 ignores the new position and returns every record in range.
    EXPECT_EQ(Ids(ReadGLog(model, 0, 0)), QStringList({"1", "2", "3"}));
    // Clearing the position with a narrow range still makes every record old.
    EXPECT_TRUE(ReadGLog(model, 1, 1, {30, 1, 1, 30, 1, 2}).empty());
    // After the clear, no record counts as new, yet all three are still stored.
    EXPECT_EQ(model.GLogCount(), 0);
    EXPECT_EQ(model.HistoryGLogCount(), 3);
}

TEST(TerminalModel, DateRangeIsInclusiveTerminalDays)
{
    // Each pair of punches straddles a midnight, to test whether the range covers whole days at
    // both ends.
    TTerminalModel model;
    ASSERT_TRUE(model.AddPunch("1", At(2015, 9, 3, 23, 59)));
    ASSERT_TRUE(model.AddPunch("2", At(2015, 9, 4, 0, 0)));
    ASSERT_TRUE(model.AddPunch("3", At(2015, 10, 4, 23, 59)));
    ASSERT_TRUE(model.AddPunch("4", At(2015, 10, 5, 0, 0)));
    ASSERT_TRUE(model.AddPunch("5", At(2050, 1, 1, 12, 0)));
    struct Case
    {
        ByteArray range;
        QStringList ids;
    };
    // Ranges are from and to as two-digit year, month and day, both inclusive. 15.9.4 to 15.10.4
    // keeps 00:00 on the 4th and 23:59 on 4 October, but drops 23:59 on 3 September and 00:00 on 5
    // October. A reversed range is not swapped and returns nothing.
    const Case cases[] = {
        {{15, 9, 4, 15, 10, 4}, {"2", "3"}},
        {{15, 9, 4, 15, 9, 4}, {"2"}},
        {{13, 1, 1, 50, 1, 1}, {"1", "2", "3", "4", "5"}},
        {{15, 10, 5, 15, 9, 4}, {}}, // from after to: nothing
        {{15, 12, 31, 16, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        // The trace shows the from date of the failing range.
        SCOPED_TRACE(
            QStringLiteral("%1.%2.%3").arg(c.range[0]).arg(c.range[1]).arg(c.range[2]).toStdString());
        EXPECT_EQ(Ids(ReadGLog(model, 0, 0, c.range)), c.ids);
    }
}

TEST(TerminalModel, EraseTakesOnlyTheAllZeroRequest)
{
    TTerminalModel model;
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(model.AddPunch(QString::number(i), At(2024, 3, i)));
    }
    // A real date range is refused as an erase, and so are five zero bytes. Only exactly six zero
    // bytes erase the log.
    EXPECT_FALSE(Call(model, Kind::Set, 13, ByteArray(2), {13, 1, 1, 50, 1, 1}).ok);
    EXPECT_FALSE(Call(model, Kind::Set, 13, ByteArray(2), ByteArray(5)).ok);
    EXPECT_EQ(model.HistoryGLogCount(), 4) << "a refused erase keeps every record";

    // The erase clears the stored records, not only the new position.
    ASSERT_TRUE(Call(model, Kind::Set, 13, ByteArray(2), ByteArray(6)).ok);
    EXPECT_EQ(model.HistoryGLogCount(), 0);
    EXPECT_TRUE(ReadGLog(model, 0, 0).empty());
    ASSERT_TRUE(model.AddPunch("9", At(2024, 4, 1)));
    // The new position survives the erase, so a later punch is returned by a new-only read.
    EXPECT_EQ(Ids(ReadGLog(model, 1, 0)), QStringList({"9"})) << "records after an erase are new";

    // The management log has its own erase and keeps the erase of the attendance log until then.
    EXPECT_GT(model.HistorySLogCount(), 0);
    // Property 12 with six zero bytes erases the management log. The attendance record added after
    // the first erase stays.
    ASSERT_TRUE(Call(model, Kind::Set, 12, ByteArray(2), ByteArray(6)).ok);
    EXPECT_EQ(model.HistorySLogCount(), 0);
    EXPECT_EQ(model.HistoryGLogCount(), 1);
}

// RecordNo is the number the model gives each attendance record.
std::vector<quint32> Numbers(const std::vector<IRecordExt>& records)
{
    std::vector<quint32> numbers;
    for (const IRecordExt& record : records)
        numbers.push_back(record.RecordNo);
    return numbers;
}

// Every record gets a number of its own for good: neither an erase nor a Device Init starts the
// numbering again, so an equal punch afterwards is told apart; a read may ask for the records from a
// number on, whatever the new-record position says.
TEST(TerminalModel, RecordNumbersAreNeverGivenTwice)
{
    TTerminalModel model;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(model.AddPunch("5", At(2024, 3, 1)));
    // Selector 0 with the clear flag returns all three and marks them read. Numbering starts at 1.
    EXPECT_EQ(Numbers(ReadGLog(model, 0, 1)), std::vector<quint32>({1, 2, 3}));
    // The range is years 0 to 255 over the whole year, followed by a four-byte starting record
    // number of 2, making ten bytes instead of six.
    const ByteArray fromTwo = Concat({0, 1, 1, 255, 12, 31}, Num(2));
    // The number filter drops record 1. The date range still applies, and here it covers every
    // date.
    EXPECT_EQ(Numbers(ReadGLog(model, 0, 0, fromTwo)), std::vector<quint32>({2, 3}));
    // The read at 385 cleared the new position, so a new-only read from number 2 finds nothing.
    EXPECT_EQ(Numbers(ReadGLog(model, 1, 0, fromTwo)), std::vector<quint32>()) << "marked read";
    // The management log does not accept the ten-byte range with a record number.
    EXPECT_FALSE(Call(model, Kind::Get, 12, {0, 0}, fromTwo).ok) << "only the attendance log is numbered";

    ASSERT_TRUE(Call(model, Kind::Set, 13, ByteArray(2), ByteArray(6)).ok);
    // After the erase, this punch gets number 4, not 1.
    ASSERT_TRUE(model.AddPunch("5", At(2024, 3, 1)));
    // Property 7 is Device Init. It clears the punch numbered 4, yet the next punch still gets 5.
    ASSERT_TRUE(Call(model, Kind::Set, 7, ByteArray(2), ByteArray(2)).ok);
    ASSERT_TRUE(model.AddPunch("5", At(2024, 3, 1)));
    EXPECT_EQ(Numbers(ReadGLog(model, 0, 0)), std::vector<quint32>({5}));
    // A read from number 2 returns record 5, because the numbers only rise.
    EXPECT_EQ(Numbers(ReadGLog(model, 0, 0, fromTwo)), std::vector<quint32>({5}));

    // Property 41 returns the terminal's serial number as UTF-16 text. A fresh model gives this
    // fixed value.
    EXPECT_EQ(Call(model, Kind::Get, 41, ByteArray(2), ByteArray(2)).extraData, Text("OS00000001"));
}

// A state file kept before records were numbered: its records get numbers in stored order, the
// next punch the number after them, and its terminal a serial number made from its MAC address.
TEST(TerminalModel, AStateOfTheEarlierFormGetsItsRecordsNumbered)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("terminal.state");
    TTerminalModel model;
    // Three users and four attendance records, made from seed 1.
    model.Seed(3, 4, 1);
    QString error;
    ASSERT_TRUE(model.SaveState(file, &error)) << error.toStdString();
    QFile state(file);
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    // The state file is a CBOR map. The test edits its keys to turn a current file into the
    // earlier form.
    QCborMap map = QCborValue::fromCbor(state.readAll()).toMap();
    state.close();
    // Version 2 stands for the earlier form, and the earlier form has no record counter and no
    // serial.
    map.insert(QLatin1String("version"), 2);
    map.remove(QLatin1String("nextRecordNo"));
    map.remove(QLatin1String("serial"));
    // Zeroes the last four bytes of each 32-byte stored record, the bytes this test treats as the
    // record number, so the loader has to number the records itself.
    QByteArray glog = map.value(QLatin1String("glog")).toByteArray();
    for (qsizetype at = 28; at < glog.size(); at += 32)
        glog.replace(at, 4, QByteArray(4, '\0'));
    map.insert(QLatin1String("glog"), glog);
    ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
    state.write(map.toCborValue().toCbor());
    state.close();

    TTerminalModel loaded;
    ASSERT_TRUE(loaded.LoadState(file, &error)) << error.toStdString();
    ASSERT_TRUE(loaded.AddPunch("2", At(2024, 5, 1)));
    // The four loaded records get numbers 1 to 4 in stored order, and the punch added after
    // loading gets 5.
    EXPECT_EQ(Numbers(ReadGLog(loaded, 0, 0)), std::vector<quint32>({1, 2, 3, 4, 5}));
    // The serial differs from a fresh model's, because it is made from the terminal's MAC address.
    EXPECT_EQ(Call(loaded, Kind::Get, 41, ByteArray(2), ByteArray(2)).extraData, Text("OS024F52560001"));
}

TEST(TerminalModel, BusyTerminalTakesNoPunchButServesRequests)
{
    TTerminalModel model;
    ASSERT_TRUE(model.AddPunch("1", At(2024, 1, 1)));
    // Property 16 with status 1 marks the terminal busy.
    ASSERT_TRUE(Call(model, Kind::Set, 16, ByteArray(2), Num(1)).ok);
    EXPECT_TRUE(model.Busy());
    // A busy terminal refuses punches, but the read at 441 is still served.
    EXPECT_FALSE(model.AddPunch("2", At(2024, 1, 1)));
    EXPECT_EQ(Ids(ReadGLog(model, 0, 0)), QStringList({"1"}));
    // Status 2 is refused.
    EXPECT_FALSE(Call(model, Kind::Set, 16, ByteArray(2), Num(2)).ok);
    EXPECT_TRUE(model.Busy()) << "a refused status leaves the terminal as it was";
    // Status 0 clears the busy state. The six-byte extraProperty is accepted here, just as two
    // bytes are elsewhere.
    ASSERT_TRUE(Call(model, Kind::Set, 16, ByteArray(6), Num(0)).ok);
    EXPECT_FALSE(model.Busy());
    EXPECT_TRUE(model.AddPunch("2", At(2024, 1, 1)));
    // One punch from before the busy period and one from after, with none lost or doubled.
    EXPECT_EQ(model.HistoryGLogCount(), 2);
}

// Each table is set with its code in extraProperty and read with the code in extraData. The size
// must match exactly, and entry is the index whose first three bytes the test changes.
struct TableCase
{
    const char* name;
    int property;
    int code;
    int size;
    int entrySize;
    int entry; // entry written
};

class TerminalModelTable : public ::testing::TestWithParam<TableCase>
{
};

TEST_P(TerminalModelTable, ReadModifyWriteKeepsOtherBytes)
{
    const TableCase& c = GetParam();
    TTerminalModel model;
    // Fill the table with a pattern first, so that an untouched byte is told apart from a zero.
    ByteArray pattern(c.size);
    for (int i = 0; i < c.size; ++i) {
        // The value i*13+1 truncated to 8 bits gives neighbouring bytes different values, so a
        // shifted or partial write shows.
        pattern[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    // The whole table goes in extraData, with the table code as the four-byte extraProperty.
    ASSERT_TRUE(Call(model, Kind::Set, c.property, Num(c.code), pattern).ok);

    TCallReply read = Call(model, Kind::Get, c.property, ByteArray(2), Num(c.code));
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(*read.extraData, pattern);
    ByteArray changed = *read.extraData;
    // This changes only three bytes of one entry. For Alarm24 these are offsets 184 to 186 of
    // entry 23, and every other byte must come back as the pattern.
    for (int i = 0; i < 3; ++i) {
        changed[c.entry * c.entrySize + i] = static_cast<std::uint8_t>(200 + i);
    }
    ASSERT_TRUE(Call(model, Kind::Set, c.property, Num(c.code), changed).ok);
    EXPECT_EQ(*Call(model, Kind::Get, c.property, ByteArray(2), Num(c.code)).extraData, changed);

    // Wrong code, short or long table: refused, table unchanged.
    EXPECT_FALSE(Call(model, Kind::Get, c.property, ByteArray(2), Num(c.code + 1)).ok);
    EXPECT_FALSE(Call(model, Kind::Set, c.property, Num(c.code + 1), pattern).ok);
    // One byte short, and one whole entry too many, are both refused.
    EXPECT_FALSE(Call(model, Kind::Set, c.property, Num(c.code), ByteArray(c.size - 1)).ok);
    EXPECT_FALSE(Call(model, Kind::Set, c.property, Num(c.code), ByteArray(c.size + c.entrySize)).ok);
    // None of the refused writes changed the stored table.
    EXPECT_EQ(*Call(model, Kind::Get, c.property, ByteArray(2), Num(c.code)).extraData, changed);
}

// For each case, entry is the last of the table: 24×8, 10×84 and 24×4 bytes make up the three
// sizes. The lambda gives each instance a readable name.
INSTANTIATE_TEST_SUITE_P(Tables, TerminalModelTable,
                         ::testing::Values(TableCase{"Alarm24", 2, 65, 192, 8, 23},
                                           TableCase{"Message10", 15, 64, 840, 84, 9},
                                           TableCase{"ShutdownSN12", 21, 66, 96, 4, 23}),
                         [](const ::testing::TestParamInfo<TableCase>& tableCase) {
                             return std::string(tableCase.param.name);
                         });

TEST(TerminalModel, FingerprintAtFinger9AndEnrollmentData)
{
    TTerminalModel model;
    const ByteArray tmpl = Template(42);
    // Finger 9 is the largest slot, ten templates long.
    ASSERT_TRUE(WriteFingerprint(model, "12", 9, tmpl));

    IUserExt request = User("12");
    request.Enrolls.front()->EnrollType = 9;
    // Property 7 with operation 0 reads the template of the finger named in EnrollType.
    TCallReply read = CallUser(model, Kind::GetUser, 7, request, Num(0));
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.user->Enrolls.front()->FingerprintData(), tmpl);
    request.Enrolls.front()->EnrollType = 0;
    EXPECT_FALSE(CallUser(model, Kind::GetUser, 7, request, Num(0)).ok) << "finger 0 is not enrolled";

    // The template must come last in an array sized for its finger.
    IUserExt bad = User("12");
    bad.Enrolls.front()->EnrollType = 9;
    bad.Enrolls.front()->SetFingerprintData(tmpl);
    // The template alone fills a single slot, but finger 9 needs ten, so the write is refused.
    EXPECT_FALSE(CallUser(model, Kind::SetUser, 7, bad, Num(1)).ok);

    // Enrollment data carries all ten fingers, the mask and the credentials; writing it back to
    // another user gives the same record.
    ASSERT_TRUE(WriteCredential(model, "12", 4, "4321"));
    // Property 1 reads all enrollment data at once.
    const TCallReply all = CallUser(model, Kind::GetUser, 1, User("12"));
    ASSERT_TRUE(all.ok);
    const IEnrollExt& enroll = *all.user->Enrolls.front();
    // EnrollType here becomes a mask. Finger 9 gives bit 9, and the password added at 523 gives
    // bit 10.
    EXPECT_EQ(enroll.EnrollType, (1 << 9) | (1 << 10));
    EXPECT_EQ(enroll.Password, "4321");
    // Ten slots of 498 bytes. Finger 9's template starts at 9×498, and the other slots are not
    // checked here.
    ASSERT_EQ(enroll.FingerprintData().size(), 4980u);
    EXPECT_TRUE(std::equal(tmpl.begin(), tmpl.end(), enroll.FingerprintData().begin() + 9 * 498));
    // A user whose privilege was never set reads back 1 here.
    EXPECT_EQ(all.user->Privilege, 1);

    IUserExt copy = *all.user;
    copy.UserID = "13";
    // Writing the whole record under ID 13 must reproduce the templates and the mask.
    ASSERT_TRUE(CallUser(model, Kind::SetUser, 1, copy).ok);
    const TCallReply copied = CallUser(model, Kind::GetUser, 1, User("13"));
    ASSERT_TRUE(copied.ok);
    EXPECT_EQ(copied.user->Enrolls.front()->FingerprintData(), enroll.FingerprintData());
    EXPECT_EQ(copied.user->Enrolls.front()->EnrollType, enroll.EnrollType);

    // Property 14 with the user ID "0" lists every user, in the order shown as 12 then 13.
    const std::vector<IUserExtPtr> users =
        DecodeUsers(*Call(model, Kind::Get, 14, Text("0"), ByteArray(6)).extraData);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]->UserID, "12");
    EXPECT_EQ(users[1]->Enrolls.front()->EnrollType, (1 << 9) | (1 << 10));
}

TEST(TerminalModel, UserPropertiesSetThenGet)
{
    TTerminalModel model;
    // Creates user 7, with card 12345, before the property writes. The card is read back at 576.
    ASSERT_TRUE(WriteCredential(model, "7", 7, "12345"));
    struct Case
    {
        int property;
        std::function<void(IUserExt&)> set;
        std::function<QString(const IUserExt&)> get;
        QString expected;
    };
    // Property 0 is the name, 2 is ExtInfo and 5 is the privilege. Each value is written and then
    // read back through a fresh request.
    const Case cases[] = {
        {0, [](IUserExt& u) { u.UserName = "Şükrü Öztürk"; }, [](const IUserExt& u) { return u.UserName; },
         "Şükrü Öztürk"},
        {2, [](IUserExt& u) { u.ExtInfo = "Muhasebe"; }, [](const IUserExt& u) { return u.ExtInfo; },
         "Muhasebe"},
        {5, [](IUserExt& u) { u.Privilege = 8; },
         [](const IUserExt& u) { return QString::number(u.Privilege); }, "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        IUserExt user = User("7");
        c.set(user);
        ASSERT_TRUE(CallUser(model, Kind::SetUser, c.property, user).ok);
        const TCallReply reply = CallUser(model, Kind::GetUser, c.property, User("7"));
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(c.get(*reply.user), c.expected);
    }
    // Operation 6 reads the card written with operation 7.
    const TCallReply card = CallUser(model, Kind::GetUser, 7, User("7"), Num(6));
    ASSERT_TRUE(card.ok);
    EXPECT_EQ(card.user->Enrolls.front()->CardID, "12345");

    // Reads of an unknown user, and values the terminal cannot keep, are refused.
    for (int property : {0, 1, 2, 5}) {
        EXPECT_FALSE(CallUser(model, Kind::GetUser, property, User("99")).ok) << property;
    }
    // Credential operations 0, 3 and 6 on an unknown user are all refused.
    for (int op : {0, 3, 6}) {
        EXPECT_FALSE(CallUser(model, Kind::GetUser, 7, User("99"), Num(op)).ok) << op;
    }
    IUserExt longName = User("7");
    // A 21-character name is refused.
    longName.UserName = QString(21, u'x');
    EXPECT_FALSE(CallUser(model, Kind::SetUser, 0, longName).ok);
    // Privilege 3 is refused, while 2 and 8 are accepted in the earlier tests.
    EXPECT_FALSE(SetPrivilege(model, "7", 3));
    // A password containing a letter is refused.
    EXPECT_FALSE(WriteCredential(model, "7", 4, "12a4"));
    EXPECT_FALSE(WriteCredential(model, "123456789", 4, "1234")) << "ID longer than 8 characters";
    EXPECT_FALSE(WriteCredential(model, "0", 4, "1234")) << "\"0\" stands for all users";
    // Only user 7 exists, so none of the refused writes created a user.
    EXPECT_EQ(model.UserCount(), 1);
}

TEST(TerminalModel, ClockSetAndSynchronise)
{
    TTerminalModel model;
    // Property 10 replies with the year minus 2000, then month, day, hour, minute and second.
    const auto readClock = [&] {
        const TCallReply reply = Call(model, Kind::Get, 10, ByteArray(2), ByteArray(2));
        EXPECT_TRUE(reply.ok);
        const ByteArray& b = *reply.extraData;
        return QDateTime(QDate(2000 + b[0], b[1], b[2]), QTime(b[3], b[4], b[5]), Qt::UTC);
    };
    // The host's local wall time, labelled UTC, so that secsTo compares the clock fields directly
    // with the synchronised terminal clock.
    const QDateTime host =
        QDateTime(QDateTime::currentDateTime().date(), QDateTime::currentDateTime().time(), Qt::UTC);

    // The setting uses the same six-byte layout as the reading.
    ASSERT_TRUE(Call(model, Kind::Set, 10, ByteArray(2), {15, 9, 4, 8, 5, 3}).ok);
    // Two seconds of slack, because the model's clock keeps running after it is set.
    EXPECT_LE(std::abs(readClock().secsTo(At(2015, 9, 4, 8, 5).addSecs(3))), 2);
    for (const ByteArray& bad :
         {ByteArray{15, 13, 4, 8, 5, 3}, ByteArray{15, 9, 4, 24, 0, 0}, ByteArray{1, 2, 3}}) {
        EXPECT_FALSE(Call(model, Kind::Set, 10, ByteArray(2), bad).ok);
    }
    EXPECT_EQ(readClock().date(), QDate(2015, 9, 4)) << "a refused setting keeps the clock";

    // Two zero bytes, or an empty value at 620, take the host clock.
    ASSERT_TRUE(Call(model, Kind::Set, 10, ByteArray(2), ByteArray(2)).ok)
        << "zero bytes: take the host clock";
    EXPECT_LE(std::abs(readClock().secsTo(host)), 2);
    ASSERT_TRUE(Call(model, Kind::Set, 10, ByteArray(2), {}).ok);
    EXPECT_LE(std::abs(readClock().secsTo(host)), 2);
}

TEST(TerminalModel, ParametersTitlesAndIdentity)
{
    TTerminalModel model(4, 1234);
    // Returns -1 when the read is refused, which no valid test parameter equals.
    const auto parameter = [&](int n) {
        const TCallReply reply = Call(model, Kind::Get, 26, ByteArray(2), Num(n));
        return reply.ok ? qFromLittleEndian<qint32>(reply.extraData->data()) : -1;
    };
    EXPECT_EQ(parameter(21), 4);
    EXPECT_EQ(parameter(25), 1234);
    // Set 26 takes the parameter number followed by its value. Parameter 21 becomes DeviceNo.
    ASSERT_TRUE(Call(model, Kind::Set, 26, ByteArray(2), Concat(Num(21), Num(9))).ok);
    ASSERT_TRUE(Call(model, Kind::Set, 26, ByteArray(2), Concat(Num(25), Num(0))).ok);
    EXPECT_EQ(model.DeviceNo(), 9);
    EXPECT_EQ(model.Password(), 0);
    // Parameter 26 holds four raw bytes rather than a number.
    ASSERT_TRUE(Call(model, Kind::Set, 26, ByteArray(2), Concat(Num(26), {192, 168, 7, 9})).ok);
    EXPECT_EQ(Call(model, Kind::Get, 26, ByteArray(2), Num(26)).extraData, ByteArray({192, 168, 7, 9}));
    // Parameter 32 is unknown, device number 0 is refused, and a number with no value is refused.
    EXPECT_FALSE(Call(model, Kind::Get, 26, ByteArray(2), Num(32)).ok);
    EXPECT_FALSE(Call(model, Kind::Set, 26, ByteArray(2), Concat(Num(21), Num(0))).ok);
    EXPECT_FALSE(Call(model, Kind::Set, 26, ByteArray(2), Num(3)).ok);

    // Property 5 stores text under code 60 and returns the same bytes.
    ASSERT_TRUE(Call(model, Kind::Set, 5, Num(60), Text("Hoş geldiniz")).ok);
    EXPECT_EQ(*Call(model, Kind::Get, 5, ByteArray(2), Num(60)).extraData, Text("Hoş geldiniz"));
    EXPECT_FALSE(Call(model, Kind::Set, 6, Num(61), ByteArray(3)).ok) << "odd length is no UTF-16 text";
    // Property 25 with code 62 returns a fixed text.
    EXPECT_EQ(*Call(model, Kind::Get, 25, ByteArray(2), Num(62)).extraData, Text("TQC5080"));
    // Property 22 replies with six bytes.
    EXPECT_EQ(Call(model, Kind::Get, 22, ByteArray(2), ByteArray(2)).extraData->size(), 6u);
    // Property 0 does not accept code 62.
    EXPECT_FALSE(Call(model, Kind::Get, 0, ByteArray(2), Num(62)).ok);
}

TEST(TerminalModel, SoundUploadInContinuingPieces)
{
    TTerminalModel model;
    // 76804 bytes, the largest sound the model accepts, as the refusal at 665 shows.
    ByteArray payload(4 + 76800);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i);
    }
    const ByteArray first(payload.begin(), payload.begin() + 61440);
    const ByteArray rest(payload.begin() + 61440, payload.end());
    // The extraProperty is the sound code followed by the byte offset where this piece starts.
    ASSERT_TRUE(Call(model, Kind::Set, 27, Concat(Num(9), Num(0)), first).ok);
    // Only 61440 bytes are stored, so offset 61441 would leave a gap of one byte.
    EXPECT_FALSE(Call(model, Kind::Set, 27, Concat(Num(9), Num(61441)), rest).ok) << "gap";
    EXPECT_FALSE(Call(model, Kind::Set, 27, Concat(Num(7), Num(0)), first).ok) << "unknown sound code";
    // This piece starts exactly where the first ended and brings the sound to its full 76804
    // bytes.
    ASSERT_TRUE(Call(model, Kind::Set, 27, Concat(Num(9), Num(61440)), rest).ok);
    EXPECT_EQ(model.Sound(9), payload);
    // Even one byte at offset 76804 would pass the largest size.
    EXPECT_FALSE(Call(model, Kind::Set, 27, Concat(Num(9), Num(76804)), {1}).ok)
        << "beyond the largest sound";
    // Offset 0 replaces the whole sound, even with a shorter piece.
    ASSERT_TRUE(Call(model, Kind::Set, 27, Concat(Num(9), Num(0)), {1, 2}).ok) << "offset 0 starts over";
    EXPECT_EQ(model.Sound(9), ByteArray({1, 2}));
    // Sound 8 was never written, so it is empty.
    EXPECT_TRUE(model.Sound(8).empty());
}

TEST(TerminalModel, DeviceInitClearsDataAndKeepsCommunication)
{
    TTerminalModel model(7, 55);
    model.Seed(5, 20);
    // Fills the alarm table with ones, so the reset to zeros can be seen.
    ASSERT_TRUE(Call(model, Kind::Set, 2, Num(65), ByteArray(192, 1)).ok);
    ASSERT_TRUE(Call(model, Kind::Set, 7, ByteArray(2), ByteArray(6)).ok);
    // All nine counters are 0, including both management log counters.
    EXPECT_EQ(Counters(model), (std::array<quint32, 9>{}));
    EXPECT_EQ(*Call(model, Kind::Get, 2, ByteArray(2), Num(65)).extraData, ByteArray(192, 0));
    // The device number and password set in the constructor survive the init.
    EXPECT_EQ(model.DeviceNo(), 7);
    EXPECT_EQ(model.Password(), 55);
}

// Garbage never throws or disturbs stored data; every malformed request below is refused.
TEST(TerminalModel, MalformedRequestsAreRefused)
{
    TTerminalModel model;
    // Three users and ten records, to give the refused requests data to disturb.
    model.Seed(3, 10);
    const std::array<quint32, 9> before = Counters(model);
    struct Case
    {
        Kind kind;
        int property;
        ByteArray extraProperty, extraData;
    };
    const ByteArray huge = {0xFF, 0xFF, 0xFF, 0x7F};
    const Case cases[] = {
        {Kind::Get, 13, {}, ByteArray(6)},      // no selector
        {Kind::Get, 13, {2, 0}, ByteArray(6)},  // unknown selector
        {Kind::Get, 12, {0, 0}, ByteArray(5)},  // short range
        {Kind::Get, 8, ByteArray(2), {8}},      // short counter code
        {Kind::Get, 26, ByteArray(2), huge},    // huge parameter number
        {Kind::Get, 26, ByteArray(2), Num(-1)}, // negative parameter number
        {Kind::Set, 26, ByteArray(2), Concat(huge, Num(1))},
        {Kind::Get, 14, {0x30}, ByteArray(6)},       // odd-length user ID
        {Kind::Set, 14, {}, {}},                     // no user ID
        {Kind::Set, 14, {}, Text("42")},             // unknown user
        {Kind::Set, 27, Concat(Num(8), huge), {1}},  // huge sound offset
        {Kind::Set, 27, Num(8), {1}},                // no offset
        {Kind::Set, 16, ByteArray(2), {}},           // no status
        {Kind::Set, 8, ByteArray(2), Num(8)},        // counters are read only
        {Kind::Get, 99, ByteArray(2), ByteArray(6)}, // unknown property
        {Kind::Set, -1, {}, {}},
        {Kind::GetUser, 7, huge, {}}, // unknown credential operation
        {Kind::GetUser, 42, ByteArray(2), {}},
    };
    // Each request carries user "1", so only the listed fields are malformed.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TCallRequest request;
        request.kind = cases[i].kind;
        request.property = cases[i].property;
        request.extraProperty = cases[i].extraProperty;
        request.extraData = cases[i].extraData;
        request.user = User("1");
        EXPECT_FALSE(model.Handle(request).ok);
    }
    // A user record with no enrollment record or a null one: refused writes, no crash.
    IUserExt bare;
    bare.UserID = "1";
    EXPECT_FALSE(CallUser(model, Kind::SetUser, 7, bare, Num(1)).ok);
    bare.Enrolls.push_back(nullptr);
    EXPECT_FALSE(CallUser(model, Kind::SetUser, 1, bare).ok);
    (void)CallUser(model, Kind::GetUser, 7, bare, Num(6)); // reads through a null record: must not crash
    // Equal counters show that no refused request changed the stored users or logs.
    EXPECT_EQ(Counters(model), before);
}

TEST(TerminalModel, StateRoundTripAndCorruptFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("terminal.state");
    TTerminalModel model(6, 321);
    // Twelve users, 500 records, seed 7, plus the changes below, so that every kind of state goes
    // through the file.
    model.Seed(12, 500, 7);
    ASSERT_TRUE(WriteFingerprint(model, "3", 9, Template(5)));
    ASSERT_TRUE(Call(model, Kind::Set, 15, Num(64), ByteArray(840, 3)).ok);
    // Sets the clock to 2030-01-02 03:04:05. The date is checked after loading.
    ASSERT_TRUE(Call(model, Kind::Set, 10, ByteArray(2), {30, 1, 2, 3, 4, 5}).ok);
    ASSERT_TRUE(Call(model, Kind::Set, 27, Concat(Num(8), Num(0)), {9, 9}).ok);
    // Clears the new position, so the punch at 749 is the only new record after loading.
    ReadGLog(model, 1, 1);
    ASSERT_TRUE(model.AddPunch("11", At(2024, 6, 1)));
    model.Boot();
    model.Boot(); // boot counter 2, kept with the event key

    QString error;
    ASSERT_TRUE(model.SaveState(file, &error)) << error.toStdString();
    TTerminalModel loaded;
    ASSERT_TRUE(loaded.LoadState(file, &error)) << error.toStdString();

    EXPECT_EQ(loaded.DeviceNo(), 6);
    EXPECT_EQ(loaded.Password(), 321);
    // The counters include the management log, so both its contents and its totals round-trip.
    EXPECT_EQ(Counters(loaded), Counters(model));
    EXPECT_EQ(loaded.EncodedGLog(), model.EncodedGLog());
    EXPECT_EQ(Ids(ReadGLog(loaded, 1, 0)), QStringList({"11"}));
    // Replies must be byte-equal between the original and the loaded model: user list, management
    // log, message table, properties 22, 41 and 40.
    for (const auto& [kind, property, ep, ed] : std::vector<std::tuple<Kind, int, ByteArray, ByteArray>>{
             {Kind::Get, 14, Text("0"), ByteArray(6)},
             {Kind::Get, 12, {0, 0}, {0, 1, 1, 255, 12, 31}},
             {Kind::Get, 15, ByteArray(2), Num(64)},
             {Kind::Get, 22, ByteArray(2), ByteArray(2)},
             {Kind::Get, 41, ByteArray(2), ByteArray(2)},
             {Kind::Get, 40, ByteArray(2), ByteArray(2)}}) {
        EXPECT_EQ(Call(loaded, kind, property, ep, ed).extraData,
                  Call(model, kind, property, ep, ed).extraData)
            << property;
    }
    EXPECT_EQ(CallUser(loaded, Kind::GetUser, 1, User("3")).user->Enrolls.front()->FingerprintData(),
              CallUser(model, Kind::GetUser, 1, User("3")).user->Enrolls.front()->FingerprintData());
    EXPECT_EQ(loaded.Now().date(), QDate(2030, 1, 2));
    EXPECT_EQ(loaded.Sound(8), ByteArray({9, 9}));

    // Corrupt files: refused with the file named, the terminal unchanged.
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray good = in.readAll();
    in.close();
    // The renamed keys keep their length, so the file is still valid CBOR and only the required
    // key is missing.
    const QByteArray corrupt[] = {QByteArray(),
                                  good.left(good.size() / 2),
                                  QByteArray("not cbor at all"),
                                  QByteArray::fromHex("a1636b6579636f6f70"), // a CBOR map of another kind
                                  QByteArray(good).replace("glogNew", "glogOld"),
                                  QByteArray(good).replace("eventKey", "eventKez"),
                                  QByteArray(good).replace("nextRecordNo", "nextRecordNa")};
    for (const QByteArray& bytes : corrupt) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        error.clear();
        // Each refused load must leave the terminal with the state it had from the good file.
        EXPECT_FALSE(loaded.LoadState(file, &error));
        EXPECT_TRUE(error.contains(file)) << error.toStdString();
        EXPECT_EQ(loaded.EncodedGLog(), model.EncodedGLog());
    }
    // A missing file is refused too, and its name appears in the error.
    EXPECT_FALSE(loaded.LoadState(dir.filePath("missing.state"), &error));
    EXPECT_TRUE(error.contains("missing.state"));
}

TEST(TerminalModel, SeedIsDeterministicRecentAndRising)
{
    TTerminalModel a, b, c;
    // Same arguments give the same log and users, while a different third argument gives a
    // different log.
    a.Seed(50, 2000, 3);
    b.Seed(50, 2000, 3);
    c.Seed(50, 2000, 4);
    EXPECT_EQ(a.EncodedGLog(), b.EncodedGLog());
    const auto users = [](TTerminalModel& m) {
        return Call(m, Kind::Get, 14, Text("0"), ByteArray(6)).extraData;
    };
    EXPECT_EQ(users(a), users(b));
    EXPECT_NE(a.EncodedGLog(), c.EncodedGLog());

    EXPECT_EQ(a.GLogCount(), 2000);
    EXPECT_EQ(a.UserCount(), 50);
    const std::vector<IRecordExt> records = DecodeGLogRecords(a.EncodedGLog());
    ASSERT_EQ(records.size(), 2000u);
    const QDate today = QDateTime::currentDateTime().date();
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Seeded records fall within the last 60 days, before today.
        ASSERT_GE(records[i].Clock.date(), today.addDays(-60));
        ASSERT_LT(records[i].Clock.date(), today);
        // Each record's user ID is a seeded user, from 1 to 50.
        ASSERT_GE(records[i].UserID.toInt(), 1);
        ASSERT_LE(records[i].UserID.toInt(), 50);
        if (i > 0) {
            // Records are in rising time order, and equal times are allowed.
            ASSERT_LE(records[i - 1].Clock, records[i].Clock);
        }
    }
}

// The stored records are the attendance reply bytes themselves; they must equal what the shared
// encoder makes of the same records, for seeded punches and for punches with any text.
TEST(TerminalModel, StoredRecordsMatchTheSharedEncoder)
{
    TTerminalModel model(200, 0);
    model.Seed(30, 300, 9);
    // The end points: a non-Latin ID, the last minute of 2255, verify mode 31 and 255 in the last
    // argument.
    ASSERT_TRUE(model.AddPunch("Ğİ8", At(2255, 12, 31, 23, 59), 31, 255));
    // An eight-character ID at the first minute of 2000.
    ASSERT_TRUE(model.AddPunch("12345678", At(2000, 1, 1, 0, 0), 0, 0));
    const ByteArray stored = model.EncodedGLog();
    const std::vector<IRecordExt> records = DecodeGLogRecords(stored);
    ASSERT_EQ(records.size(), 302u);
    EXPECT_EQ(records.back().UserID, "12345678");
    // Index 300 is the first punch after the 300 seeded ones.
    EXPECT_EQ(records[300].VerifyMode, 31);
    // Decoding and re-encoding the stored bytes must give the same bytes.
    EXPECT_EQ(EncodeGLogRecords(records), stored);
    // A read over years 0 to 255 returns the stored bytes unchanged.
    EXPECT_EQ(*Call(model, Kind::Get, 13, {0, 0}, {0, 1, 1, 255, 12, 31}).extraData, stored);

    // A nine-character ID, a date in 1999 and verify mode 256 are each refused.
    EXPECT_FALSE(model.AddPunch("123456789", At(2024, 1, 1)));
    EXPECT_FALSE(model.AddPunch("5", At(1999, 12, 31)));
    EXPECT_FALSE(model.AddPunch("5", At(2024, 1, 1), 256));
}
