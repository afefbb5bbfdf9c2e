#include "admin_core/LogManager.h"

#include "admin_core/WindowTexts.h"
#include "device/TerminalDates.h"
#include "kavrin_devices/PropertyNumbers.h"

using namespace Kavrin_Devices_TLB;

namespace {

const TLogKindTable GLogTable = {
    DeviceProperty::GLog,
    "GLog Manager",
    {"SN", "Device No.", "User ID", "Verify Mode", "Action", "Datetime"},
    "Clear New Glog Position",
    "Get New Glog",
    "Get All Glog",
    "Clear All Glog",
    "Get GLog data: Fail",
    "Get All GLog data: Fail",
};

const TLogKindTable SLogTable = {
    DeviceProperty::SLog,
    "SLog Manager",
    {"SN", "Administrator ID", "User ID", "Operation", "Enroll", "Datetime"},
    "Clear New Slog Position",
    "Get New Slog",
    "Get All Slog",
    "Clear All Slog",
    "Get SLog data: Fail",
    "Get SLog data: Fail",
};

} // namespace

const TLogKindTable& LogKindTable(TLogKind kind)
{
    return kind == TLogKind::GLog ? GLogTable : SLogTable;
}

QDateTime LogFromDate(const QDateTime& now)
{
    // QDate::addMonths keeps the day where the month has it and takes the month's last day where
    // it does not.
    return now.addMonths(-1);
}

void TLogRows::Clear()
{
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_texts.clear();
    m_texts.shrink_to_fit();
}

void TLogRows::Reserve(std::size_t count)
{
    m_rows.reserve(count);
    // Most IDs are a few digits; the rest grows as needed.
    m_texts.reserve(count * 4);
}

std::uint32_t TLogRows::Store(const QString& text, std::uint16_t& length)
{
    // The record layouts hold at most 8 characters per ID; a longer text (another component) is kept
    // up to what the length field holds rather than dropped.
    const auto size = static_cast<std::size_t>(std::min<qsizetype>(text.size(), 0xFFFF));
    if (m_texts.size() + size > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("The log list holds more ID text than one list can keep");
    const auto at = static_cast<std::uint32_t>(m_texts.size());
    m_texts.append(reinterpret_cast<const char16_t*>(text.utf16()), size);
    length = static_cast<std::uint16_t>(size);
    return at;
}

QString TLogRows::Text(std::uint32_t at, std::uint16_t length) const
{
    return QString(reinterpret_cast<const QChar*>(m_texts.data() + at), length);
}

void TLogRows::AddRecordRow(const IRecordExt& record)
{
    TRow row{};
    row.clockMs = record.Clock.isValid() ? record.Clock.toMSecsSinceEpoch() : NoClock;
    row.deviceNo = record.DeviceNo;
    row.verifyMode = record.VerifyMode;
    row.action = record.Action;
    row.userIdAt = Store(record.UserID, row.userIdLength);
    row.adminIdAt = m_kind == TLogKind::SLog ? Store(record.AdminID, row.adminIdLength) : 0;
    m_rows.push_back(row);
}

QString TLogRows::CellText(int row, int column) const
{
    if (row < 0 || row >= Count())
        return QString();
    const TRow& r = m_rows[static_cast<std::size_t>(row)];
    const bool glog = m_kind == TLogKind::GLog;
    switch (column) {
    case 0:
        return QString::number(row + 1);
    case 1:
        return glog ? QString::number(r.deviceNo) : Text(r.adminIdAt, r.adminIdLength);
    case 2:
        return Text(r.userIdAt, r.userIdLength);
    case 3:
        return glog ? VerifyModeText(r.verifyMode) : OperationText(r.action);
    case 4:
        return QString::number(glog ? r.action : r.verifyMode);
    case 5:
        // The reading is the terminal's wall clock, held as UTC so no local time zone moves it.
        return r.clockMs == NoClock ? QString()
                                    : QDateTime::fromMSecsSinceEpoch(r.clockMs, Qt::UTC)
                                          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    default:
        return QString();
    }
}

bool TLogManager::Read(ByteArray& extraProperty, bool newOnly, bool clearNewPosition, const QDate& from,
                       const QDate& to, TLogRows& rows) const
{
    const TLogKindTable& table = LogKindTable(m_kind);
    extraProperty = LogSelector(newOnly, clearNewPosition);
    ByteArray extraData = LogDateRange(from, to);
    if (!m_link.Connection->GetProperty(table.property, extraProperty, *m_link.Device, extraData))
        return false;

    std::vector<IRecordExt> records = m_kind == TLogKind::GLog ? m_link.Tools->BytesToGLogRecords(extraData)
                                                               : m_link.Tools->BytesToSLogRecords(extraData);
    // The reply is no longer needed once decoded; a million records would otherwise be held twice
    // while the rows are built.
    ByteArray().swap(extraData);
    TLogRows filled(m_kind);
    filled.Reserve(records.size());
    for (const IRecordExt& record : records)
        filled.AddRecordRow(record);
    rows = std::move(filled);
    return true;
}

bool TLogManager::Clear(ByteArray& extraProperty) const
{
    ByteArray extraData = NewByteArray(LogDateRangeSize);
    return m_link.Connection->SetProperty(LogKindTable(m_kind).property, extraProperty, *m_link.Device,
                                          extraData);
}
