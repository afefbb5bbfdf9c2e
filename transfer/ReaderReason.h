#pragma once
// Why a reader ended as it did, or what it left for the payroll side to look at, as a kind with
// the values the wording needs. The transfer and the clock run report it beside their English text:
// orvelo-aktar prints the text, the main window words the kind in its own language. A kind the
// window has no words for falls back on the English text as a detail.

#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QString>
#include <QStringList>

#include <exception>

enum class TReasonKind
{
    Other, // args: none; only the English text says what happened
    // The terminal and the way to it.
    NotAnAddress,
    Unreachable,
    NoAnswer,
    ConnectionLost,
    Protocol,
    PasswordMismatch,
    Stopped,
    TerminalBusy,    // another client holds it
    TerminalRefused, // it refused a request of the transfer
    ClockRefused,    // it refused the clock setting
    EraseRefused,    // it refused the erase; its lines are in both files
    SameTerminal,    // args: the order number of the row this run visits instead
    // The files.
    TransferFolderMissing, // args: folder
    BackupFolderMissing,   // args: folder
    FilesNotWritable,      // args: transfer file
    EarlierWriteUnfinished,
    WriteTooSlow, // args: seconds allowed
    NotErased,    // the lines are in both files; the erase was left out to lose nothing
    // Notices: the reader may still end "Ok.".
    Skipped,           // args: count
    Rejected,          // args: count, rejected-records file
    OlderWritten,      // args: count
    EarlyDates,        // args: count, all written, year
    FutureDates,       // args: count, all written
    WrittenAgain,      // args: file, lines
    TransferFileTaken, // args: file, lines
    DeliveredBefore,   // args: count, all written
    TornLine,          // args: none; the English text names the file and the line
    SettledBefore,     // args: none; the English text says what an interrupted delivery left
    WeakPassword
};

struct TReaderReason
{
    TReasonKind kind = TReasonKind::Other;
    QStringList args;
};

// The reason kind of a component failure.
TReasonKind ReasonKindOf(Kavrin_Devices_TLB::EFailureKind kind);

// The reason of an error caught while a reader was visited. A file error is told by what stands in
// the way: a folder that is not there, else a file that cannot be written.
TReaderReason ReasonOf(const std::exception_ptr& error, const QString& transferFile,
                       const QString& backupFile);
