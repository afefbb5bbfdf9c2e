#pragma once
// The terminal work of the two log manager windows and of orvelo-aktar logs: reading the attendance
// log (GLog) or the management log (SLog) of one terminal by date range, and clearing it. The two
// logs differ only by the kind table below; everything else is one code path.

#include "device/ByteHelpers.h"
#include "device/TerminalLink.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

enum class TLogKind
{
    GLog,
    SLog
};

constexpr int LogColumnCount = 6;

// Everything in which the two windows differ.
struct TLogKindTable
{
    int property;
    const char* caption;
    std::array<const char*, LogColumnCount> columns;
    const char* newFlagCaption;
    const char* downloadNewCaption;
    const char* downloadAllCaption;
    const char* clearCaption; // also the operation named in the clear's outcome box
    const char* readNewFailMessage;
    const char* readAllFailMessage;
};

const TLogKindTable& LogKindTable(TLogKind kind);

// "From:" as the windows propose it: one calendar month before now; a day the earlier month lacks
// becomes its last day (31 March gives 28 or 29 February).
QDateTime LogFromDate(const QDateTime& now);

// The rows of a log list, decoded once and kept compactly: a million records must list without the
// per-record strings and date objects of the component's record type. Cell texts are made when
// asked for, so only the rows on screen ever turn into text.
class TLogRows
{
public:
    explicit TLogRows(TLogKind kind = TLogKind::GLog) : m_kind(kind) {}

    TLogKind Kind() const { return m_kind; }
    int Count() const { return static_cast<int>(m_rows.size()); }
    void Clear();
    void Reserve(std::size_t count);

    // Appends one row for one log record; its "SN" is the row count after the addition.
    void AddRecordRow(const Kavrin_Devices_TLB::IRecordExt& record);

    // The text of one cell, exactly as the window's column shows it; "Datetime" as
    // yyyy-mm-dd hh:nn:ss.
    QString CellText(int row, int column) const;

private:
    struct TRow
    {
        qint64 clockMs; // milliseconds since the epoch of the terminal's wall-clock reading held as UTC
        std::int32_t deviceNo;
        std::int32_t verifyMode;
        std::int32_t action;
        std::uint32_t userIdAt; // position of the user ID in m_texts
        std::uint32_t adminIdAt;
        std::uint16_t userIdLength;
        std::uint16_t adminIdLength;
    };
    static constexpr qint64 NoClock = std::numeric_limits<qint64>::min();

    std::uint32_t Store(const QString& text, std::uint16_t& length);
    QString Text(std::uint32_t at, std::uint16_t length) const;

    TLogKind m_kind;
    std::vector<TRow> m_rows;
    std::u16string m_texts; // the ID texts of all rows, one after another
};

class TLogManager
{
public:
    TLogManager(const TTerminalLink& link, TLogKind kind) : m_link(link), m_kind(kind) {}

    // One read, made between the busy and idle requests by the caller: extraProperty is the
    // operation's array, which becomes the log selector (new records or all, and whether the
    // terminal is to clear its new-record position); the extra data is the range of the two dates.
    // True with rows holding the records in the terminal's order; false (rows untouched) when the
    // terminal refused. A reply the component cannot decode raises its error.
    bool Read(ByteArray& extraProperty, bool newOnly, bool clearNewPosition, const QDate& from,
              const QDate& to, TLogRows& rows) const;

    // Clears the whole log: the operation's extraProperty as it stands (two zero bytes) and six zero
    // bytes of extra data.
    bool Clear(ByteArray& extraProperty) const;

private:
    TTerminalLink m_link;
    TLogKind m_kind;
};
