#pragma once
// The terminal work of the message window: one of the 10 short messages (enable, addressee type,
// ID, validity period, sound, text) read from and written into the terminal's message table.

#include "admin_core/DeviceTable.h"
#include "device/TerminalDates.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

struct TMessageEntry
{
    bool enabled = false;
    int type = 0;  // 0 "All", 1 "User", 2 "Group"
    int sound = 0; // 0 "Default", 1 "User Defined 1", 2 "User Defined 2"
    QDate beginDate{TerminalFirstYear, 1, 1};
    QTime beginTime;
    QDate endDate{TerminalFirstYear, 1, 1};
    QTime endTime;
    QString id;      // decimal text of the 8-byte ID
    QString content; // at most 30 characters (60 bytes)
};

// An entry as read. A field whose bytes are out of range (dates that form no date included) is
// empty and named in problems with the raw value, so the window leaves that control as it was.
struct TMessageEntryRead
{
    bool enabled = false;
    std::optional<int> type, sound;
    std::optional<QDate> beginDate, endDate;
    std::optional<QTime> beginTime, endTime;
    QString id;
    QString content;
    QStringList problems;
};

class TMessageSettings
{
public:
    static constexpr int MessageCount = Kavrin_Devices_TLB::MessageTableLayout::EntryCount;
    static constexpr int ContentBytes = 2 * Kavrin_Devices_TLB::MessageTableLayout::TextLength;

    explicit TMessageSettings(const TTerminalLink& link) : m_link(link), m_table(link, TDeviceTable::Messages)
    {}

    // False when the terminal refused the read.
    bool Read(int index, TMessageEntryRead& entry);
    // What is wrong with an entry before anything is sent (a content longer than its field, an ID
    // that is no whole number from 0 up, a date the terminal cannot hold), as the text of a box; empty when
    // it can be written. ID and content are taken trimmed.
    QString Check(const TMessageEntry& entry) const;
    // Bytes 0–83 of the entry at index; every other byte of the table goes back as read. The
    // content field is cleared before the new text goes in, so a shorter text leaves no tail of
    // the old one. Raises EComponentError for an entry Check refuses.
    TDeviceTable::TWriteOutcome Write(int index, const TMessageEntry& entry, ByteArray& extraProperty);

    TMessageEntryRead DecodeEntry(const ByteArray& entry) const;

private:
    TTerminalLink m_link;
    TDeviceTable m_table;
};
