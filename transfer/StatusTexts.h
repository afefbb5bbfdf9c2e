#pragma once
// The texts of a reader's status cell, written once for the transfer and the clock run. The two
// failure texts have long meant opposite things in the two runs, and the staff read them so:
// - StatusOk, "Ok.": the transfer got through the reader; the clock run set its clock.
// - StatusFail, "Fail": the transfer did not open the reader, left it to an earlier row of the same
//   terminal or met an error; the clock run opened it but its clock was not set.
// - StatusFailDot, "Fail.": the transfer opened the reader and a step after that failed; the clock
//   run did not open it.

#include <QString>

inline const QString StatusOk = QStringLiteral("Ok.");
inline const QString StatusFail = QStringLiteral("Fail");
inline const QString StatusFailDot = QStringLiteral("Fail.");
