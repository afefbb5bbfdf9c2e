/*
 * Moves whole settings tables between the terminal and the caller, each through one device
 * property. Read sends the layout's request code as data and demands at least entrySize ×
 * entryCount bytes back. Write reads the table afresh, lets the caller edit a copy of one entry
 * and pastes it back at its offset. It then sends the whole table with the code as extraProperty.
 * Entry cuts one entry out of a table as read.
 */
#include "admin_core/DeviceTable.h"

#include "kavrin_devices/PropertyNumbers.h"
#include "kavrin_devices/TerminalLayouts.h"

using namespace Kavrin_Devices_TLB;

const TDeviceTable::TLayout TDeviceTable::Alarms{DeviceProperty::AlarmTable, RequestCode::AlarmTable,
                                                 AlarmTableLayout::EntrySize, AlarmTableLayout::EntryCount};
const TDeviceTable::TLayout TDeviceTable::Messages{DeviceProperty::MessageTable, RequestCode::MessageTable,
                                                   MessageTableLayout::EntrySize,
                                                   MessageTableLayout::EntryCount};
const TDeviceTable::TLayout TDeviceTable::TimerOff{DeviceProperty::TimerOffTable, RequestCode::TimerOffTable,
                                                   TimerOffTableLayout::EntrySize,
                                                   TimerOffTableLayout::EntryCount};

TDeviceTable::TDeviceTable(const TTerminalLink& link, const TLayout& layout) : m_link(link), m_layout(layout)
{
    // Every method dereferences the link's pointers, so an unset link is refused at construction.
    if (!m_link.IsSet())
        throw EComponentError("No terminal connection has been set up");
}

ByteArray TDeviceTable::Code() const
{
    return m_link.Tools->NumberTextToBytes(QString::number(m_layout.code), 3);
}

bool TDeviceTable::Read(ByteArray& table)
{
    ByteArray extraProperty = NewByteArray(2);
    ByteArray data = Code();
    if (!m_link.Connection->GetProperty(m_layout.property, extraProperty, *m_link.Device, data))
        return false;
    // For example, 4-byte entries × 24 entries require at least 96 bytes.
    const std::size_t expected = std::size_t(m_layout.entrySize) * std::size_t(m_layout.entryCount);
    if (data.size() < expected) {
        // Taking it would show zeros the terminal never held, and a write would send a table
        // the terminal cannot take.
        throw EComponentError(
            QStringLiteral("The terminal sent a table of %1 bytes for property %2; %3 were expected")
                .arg(data.size())
                .arg(m_layout.property)
                .arg(expected)
                .toStdString());
    }
    // A longer reply is kept whole, so any bytes past the entries go back unchanged on a write.
    table = std::move(data);
    return true;
}

TDeviceTable::TWriteOutcome TDeviceTable::Write(int index, ByteArray& extraProperty,
                                                const std::function<void(ByteArray& entry)>& change)
{
    // The index is checked before any terminal traffic. The message counts from 1, so index 24 in
    // a 24-entry table reads "Entry 25 lies outside a table of 24".
    if (index < 0 || index >= m_layout.entryCount)
        throw EComponentError(QStringLiteral("Entry %1 lies outside a table of %2")
                                  .arg(index + 1)
                                  .arg(m_layout.entryCount)
                                  .toStdString());
    ByteArray table;
    // A fresh read rather than a cached table, so every other entry carries what the terminal
    // holds now.
    if (!Read(table))
        return TWriteOutcome::ReadRefused;
    ByteArray entry = Entry(table, index);
    change(entry);
    // The change may only touch its own entry, whatever size it left the bytes at.
    entry.resize(std::size_t(m_layout.entrySize));
    // Entry i starts at byte i × entrySize; with 4-byte entries, entry 2 overwrites bytes 8 to 11.
    CopyBytes(entry, 0, table, index * m_layout.entrySize, m_layout.entrySize);
    // extraProperty is set only after a successful read, so ReadRefused leaves the caller's array
    // as it was.
    extraProperty = Code();
    return m_link.Connection->SetProperty(m_layout.property, extraProperty, *m_link.Device, table)
               ? TWriteOutcome::Written
               : TWriteOutcome::WriteRefused;
}

ByteArray TDeviceTable::Entry(const ByteArray& table, int index) const
{
    ByteArray entry = NewByteArray(m_layout.entrySize);
    // Callers pass an index below entryCount and a table that Read accepted; nothing is checked
    // here.
    CopyBytes(table, index * m_layout.entrySize, entry, 0, m_layout.entrySize);
    return entry;
}
