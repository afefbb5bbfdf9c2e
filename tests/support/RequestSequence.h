#pragma once
// What a terminal is asked, in reader-sim's trace form ("set 16 busy", "get 13"), for the runs the
// tests check request by request. One place, so a change in what the transfer asks shows up as one
// change here rather than in every test that compares a trace. Inline, so a test may build its own
// sequences from these at namespace scope.

#include <QStringList>

namespace RequestSequence {

// The clock run on one reader: the clock set, nothing else.
inline const QStringList Clock = {"set 10"};
// The transfer of one reader with records and erase on: clock, then one busy bracket holding the
// count, the MAC address and serial number the delivery ledger knows the terminal by, the download,
// the count again and the erase.
inline const QStringList Transfer = {"set 10", "set 16 busy", "get 8",  "get 22",     "get 41",
                                     "get 13", "get 8",       "set 13", "set 16 idle"};
// The same transfer up to and including the download request.
inline const QStringList UpToDownload = Transfer.mid(0, 6);
// The transfer of a reader that holds no records: clock and count, no download, no erase.
inline const QStringList EmptyTerminal = {"set 10", "set 16 busy", "get 8", "set 16 idle", "set 16 idle"};

// The list followed by more; for sequences that go on after one of the above.
inline QStringList Plus(QStringList list, const QStringList& more)
{
    list += more;
    return list;
}

} // namespace RequestSequence
