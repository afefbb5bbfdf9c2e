// The made-up but deterministic users and records reader-sim starts with.
#include "simulator/TerminalModel.h"

#include "kavrin_devices/PropertyNumbers.h"
#include "simulator/TerminalModelRules.h"

#include <QDate>

#include <algorithm>
#include <iterator>

using namespace Kavrin_Devices_TLB;
using namespace TerminalModelRules;

namespace {

// Deterministic generator for Seed (splitmix64): same seed, same data on every platform.
class TSeedRandom
{
public:
    explicit TSeedRandom(quint64 seed) : m_state(seed) {}
    quint64 Next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. bound-1
    quint32 Below(quint32 bound) { return bound == 0 ? 0 : static_cast<quint32>(Next() % bound); }

private:
    quint64 m_state;
};

// Users "1".."users" with made-up names and credentials, each with the management record of its
// registration on the first seeded day.
void SeedUsers(TTerminalModel::TState& state, TSeedRandom& random, int users, const QDate& firstDay)
{
    static const char* const firstNames[] = {"Ahmet", "Ayşe",   "Mehmet",  "Fatma",  "Mustafa", "Emine",
                                             "Ali",   "Hatice", "Hüseyin", "Zeynep", "İbrahim", "Elif",
                                             "Hasan", "Özlem",  "Murat",   "Şule"};
    static const char* const lastNames[] = {"Yılmaz", "Kaya",   "Demir",  "Şahin", "Çelik", "Yıldız",
                                            "Aydın",  "Öztürk", "Arslan", "Doğan", "Kılıç", "Çetin"};

    state.users.clear();
    state.users.reserve(static_cast<std::size_t>(users));
    state.slog.clear();
    state.slogNew = 0;
    const ClockBytes enrolled = {static_cast<std::uint8_t>(firstDay.year() - TerminalFirstYear),
                                 static_cast<std::uint8_t>(firstDay.month()),
                                 static_cast<std::uint8_t>(firstDay.day()),
                                 7,
                                 0,
                                 0};
    for (int i = 1; i <= users; ++i) {
        TTerminalModel::TUser user;
        user.id = QString::number(i);
        user.name = QString::fromUtf8(firstNames[random.Below(std::size(firstNames))]) + u' ' +
                    QString::fromUtf8(lastNames[random.Below(std::size(lastNames))]);
        user.privilege = i == 1 ? PrivilegeValue::Super
                                : (random.Below(20) == 0 ? PrivilegeValue::Enroll : PrivilegeValue::General);
        const int fingers = static_cast<int>(random.Below(3)); // 0, 1 or 2 fingers
        for (int finger = 0; finger < fingers; ++finger) {
            ByteArray data(TTerminalModel::FingerprintSize);
            for (std::uint8_t& b : data) {
                b = static_cast<std::uint8_t>(random.Next());
            }
            user.fingers[finger] = std::move(data);
        }
        if (random.Below(4) == 0) {
            user.password = QString::number(1000 + random.Below(9000));
        }
        if (fingers == 0 || random.Below(3) == 0) {
            user.card = QString::number(10000000 + random.Below(90000000));
        }
        TTerminalModel::TSLogEntry entry;
        entry.deviceNo = state.parameters[TTerminalModel::DeviceIdParameter];
        entry.adminId = SoftwareAdminId;
        entry.userId = user.id;
        entry.clock = enrolled;
        entry.action = static_cast<std::uint8_t>(RegistrationOperation(user.privilege));
        entry.verifyMode = static_cast<std::uint8_t>(fingers > 0 ? 0 : EnrolledKind::Card);
        state.slog.push_back(std::move(entry));
        state.users.push_back(std::move(user));
    }
}

void SeedPunches(TTerminalModel::TState& state, TSeedRandom& random, int users, int records,
                 const QDate& firstDay, int days)
{
    // Punches at rising times over the 60 days before today: record i falls in the i-th equal share
    // of the period, at a random second inside it. Dates come from a table of the days, so a million
    // records need no date arithmetic each.
    std::vector<std::array<std::uint8_t, 3>> dayBytes(days);
    for (int d = 0; d < days; ++d) {
        const QDate date = firstDay.addDays(d);
        dayBytes[d] = {static_cast<std::uint8_t>(date.year() - TerminalFirstYear),
                       static_cast<std::uint8_t>(date.month()), static_cast<std::uint8_t>(date.day())};
    }
    const quint64 span = quint64(days) * 86400;
    const int punchUsers = users > 0 ? users : 100;
    // One prepared record per user (device number and ID); each punch copies it and adds its time.
    std::vector<TTerminalModel::TGLogRecord> prototypes(static_cast<std::size_t>(punchUsers));
    for (int user = 0; user < punchUsers; ++user) {
        prototypes[static_cast<std::size_t>(user)] = TTerminalModel::EncodeGLogRecord(
            state.parameters[TTerminalModel::DeviceIdParameter], QString::number(user + 1), {}, 0, 0);
    }
    state.glog.clear();
    state.glog.shrink_to_fit();
    state.glog.resize(static_cast<std::size_t>(records));
    for (int i = 0; i < records; ++i) {
        const quint64 begin = span * quint64(i) / quint64(records);
        const quint64 end = span * quint64(i + 1) / quint64(records);
        const quint64 second = begin + random.Below(static_cast<quint32>(std::max<quint64>(end - begin, 1)));
        const std::size_t day = static_cast<std::size_t>(second / 86400);
        const quint32 daySecond = static_cast<quint32>(second % 86400);
        TTerminalModel::TGLogRecord& record = state.glog[static_cast<std::size_t>(i)];
        record = prototypes[random.Below(static_cast<quint32>(punchUsers))];
        std::uint8_t* clock = record.data() + GLogFields::ClockAt;
        clock[0] = dayBytes[day][0];
        clock[1] = dayBytes[day][1];
        clock[2] = dayBytes[day][2];
        clock[3] = static_cast<std::uint8_t>(daySecond / 3600);
        clock[4] = static_cast<std::uint8_t>(daySecond / 60 % 60);
        clock[5] = static_cast<std::uint8_t>(daySecond % 60);
        record[GLogFields::VerifyModeAt] = static_cast<std::uint8_t>(random.Below(3));
    }
    state.glogNew = 0;
    TTerminalModel::NumberRecords(state);
}

} // namespace

void TTerminalModel::Seed(int users, int records, quint32 seed)
{
    // Bounded by what a terminal could hold: IDs of at most 8 digits, 10 million records.
    users = std::clamp(users, 0, 1000000);
    records = std::clamp(records, 0, 10000000);
    TSeedRandom random(seed);
    std::lock_guard lock(m_mutex);

    const QDate today = ClockNow().date();
    const QDate firstDay = std::max(today.addDays(-60), QDate(TerminalFirstYear, 1, 1));
    // A clock set to the first days of 2000 leaves fewer days; there is always the clock's own.
    const int days = std::max(int(firstDay.daysTo(today)), 1);

    SeedUsers(m_state, random, users, firstDay);
    m_users.RebuildUserIndex();
    SeedPunches(m_state, random, users, records, firstDay, days);
}
