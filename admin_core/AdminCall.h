#pragma once
// The busy/idle bracket of the administration work, on the terminal of a link. The plain classes
// of the administration windows and orvelo-aktar's administration commands call the terminal
// through this; the windows only decide what to show.

#include "device/CommonUnt.h"
#include "device/TerminalLink.h"

#include <functional>

// Marks the link's terminal busy with extraProperty, runs operation, and marks it idle with
// extraProperty as the operation left it. False when the busy request was refused (operation not
// run). showMessage receives the busy and idle refusal texts. Component errors pass through after
// the idle attempt.
bool RunAdminBusy(const TTerminalLink& link, ByteArray& extraProperty, const std::function<void()>& operation,
                  const std::function<void(const QString&)>& showMessage);
