#pragma once
// A settings table kept whole on the terminal (alarms, messages, timer-off): read whole, change
// one entry, write whole. The terminal takes a table only whole, so a write first reads it again
// and sends back every byte outside the caller's change exactly as read.

#include "device/ByteHelpers.h"
#include "device/TerminalLink.h"

#include <functional>

class TDeviceTable
{
public:
    struct TLayout
    {
        int property;   // device property that carries the table
        int code;       // request code: the read's ExtraData, the write's ExtraProperty
        int entrySize;  // bytes per entry
        int entryCount; // entries in the table
    };
    static const TLayout Alarms;
    static const TLayout Messages;
    static const TLayout TimerOff;

    enum class TWriteOutcome
    {
        ReadRefused,  // nothing was sent
        WriteRefused, // the terminal refused the changed table
        Written
    };

    TDeviceTable(const TTerminalLink& link, const TLayout& layout);

    const TLayout& Layout() const { return m_layout; }

    // The whole table in table; false when the terminal refused the read (table left as it was).
    // A table too short for its entries raises EComponentError naming what arrived.
    bool Read(ByteArray& table);

    // Reads the table again, lets change rewrite the entry at index (entrySize bytes) and sends
    // the whole table back with extraProperty set to the request code; the caller's busy bracket
    // then sends its idle request with that array. A refused read sends nothing and leaves
    // extraProperty as it was.
    TWriteOutcome Write(int index, ByteArray& extraProperty,
                        const std::function<void(ByteArray& entry)>& change);

    // The entry at index of a table as read.
    ByteArray Entry(const ByteArray& table, int index) const;

private:
    ByteArray Code() const;

    TTerminalLink m_link;
    TLayout m_layout;
};
