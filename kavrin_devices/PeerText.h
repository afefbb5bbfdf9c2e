#pragma once
// Text that came from the other end of a connection (a terminal, a program, a datagram), made safe to
// show: whoever sent it must not be able to write to the screen or the log with it. Control and
// format characters (line breaks, escape sequences, bidirectional overrides) are shown escaped, and
// a long text is cut.

#include <QString>

namespace Kavrin_Devices_TLB {

constexpr int PeerTextMaxLength = 120; // characters shown before the cut

// "\n" as \n, ESC as \x1b, U+202E as \u202e, a backslash as \\; cut after maxLength characters
// with "… (N more characters)".
QString PeerText(const QString& text, int maxLength = PeerTextMaxLength);

} // namespace Kavrin_Devices_TLB
