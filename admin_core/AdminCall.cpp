/*
 * An unset link raises EComponentError before any busy request is sent. Otherwise the link's
 * connection, tools and device go to RunInBusyBracket.
 */
#include "admin_core/AdminCall.h"

bool RunAdminBusy(const TTerminalLink& link, ByteArray& extraProperty, const std::function<void()>& operation,
                  const std::function<void(const QString&)>& showMessage)
{
    if (!link.IsSet())
        throw Kavrin_Devices_TLB::EComponentError("No terminal connection has been set up");
    return RunInBusyBracket(*link.Connection, *link.Tools, *link.Device, extraProperty, operation,
                            showMessage);
}
