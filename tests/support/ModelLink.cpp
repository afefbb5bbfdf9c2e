/*
 * Implements a connection that hands every component call straight to an in-process
 * TTerminalModel. All four property calls go through Call, which records the call's name, applies
 * the test's Refused, Broken and RefuseBusy settings, builds a TCallRequest and copies the reply
 * back into the caller's buffers. TModelTerminal joins a model, its connection, tools and a device
 * object carrying the same number and password, and opens the connection in its constructor.
 */
#include "tests/support/ModelLink.h"

#include "kavrin_devices/PropertyNumbers.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

using namespace Kavrin_Devices_TLB;

namespace {

// As the component fills a user record from a reply: enrollment records the caller holds are
// filled in place, missing ones added.
void FillUser(IUserExt& target, const IUserExt& source)
{
    target.Privilege = source.Privilege;
    target.UserID = source.UserID;
    target.UserName = source.UserName;
    target.ExtInfo = source.ExtInfo;
    // The target takes the source's record count; records beyond it are dropped, and held records
    // are overwritten in place, so a caller's shared pointer sees the new values.
    target.Enrolls.resize(source.Enrolls.size());
    for (std::size_t i = 0; i < source.Enrolls.size(); ++i) {
        // A null source slot leaves the target's slot as it was, null if resize just added it.
        if (!source.Enrolls[i])
            continue;
        if (target.Enrolls[i])
            *target.Enrolls[i] = *source.Enrolls[i];
        else
            target.Enrolls[i] = std::make_shared<IEnrollExt>(*source.Enrolls[i]);
    }
}

} // namespace

int TModelConnection::Open(IDevice& device)
{
    // The password is compared as the decimal text of the model's number, so 0 must arrive as "0".
    m_open = device.DeviceNo == m_model.DeviceNo() && device.Password == QString::number(m_model.Password());
    return m_open ? 1 : 0;
}

bool TModelConnection::Call(TCallRequest::Kind kind, const char* kindText, int property,
                            ByteArray& extraProperty, IDevice* device, IUserExt* user, ByteArray& extraData)
{
    // The name, e.g. "get 8", is recorded before any check, so refused and broken calls appear in
    // Calls too.
    const QString name = QStringLiteral("%1 %2").arg(QLatin1String(kindText)).arg(property);
    Calls.push_back(name);
    // A closed connection throws before Broken or Refused are consulted.
    if (!m_open)
        throw EComponentError(QStringLiteral("Terminal connection is not open (%1)").arg(name).toStdString());
    if (Broken.count(name))
        throw EComponentError(QStringLiteral("connection broken during %1").arg(name).toStdString());
    if (Refused.count(name))
        return false;

    TCallRequest request;
    ByteArray data = extraData;
    // A clock set without a time asks the component to send the PC's clock, as the real one does.
    if (kind == TCallRequest::Kind::Set && property == DeviceProperty::Clock &&
        std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; })) {
        const QDateTime now = QDateTime::currentDateTime();
        // Six bytes: year less 2000, month, day, hour, minute, second, all in the PC's local time.
        data = {std::uint8_t(now.date().year() - 2000), std::uint8_t(now.date().month()),
                std::uint8_t(now.date().day()),         std::uint8_t(now.time().hour()),
                std::uint8_t(now.time().minute()),      std::uint8_t(now.time().second())};
    }
    request.kind = kind;
    request.property = property;
    request.extraProperty = extraProperty;
    request.extraData = std::move(data);
    // Set and get pass a device, the user variants a user; only the one given is copied into the
    // request.
    if (device)
        request.device = *device;
    if (user)
        request.user = *user;
    // Checks the caller's original extraData after the request is built but before the model sees
    // it, so a refused busy status leaves the model unchanged.
    if (kind == TCallRequest::Kind::Set && property == DeviceProperty::Status && RefuseBusy &&
        extraData.size() == 4 && extraData[0] == StatusBusyValue)
        return false;

    TCallReply reply = m_model.Handle(request);
    const bool get = kind == TCallRequest::Kind::Get || kind == TCallRequest::Kind::GetUser;
    // Only the get kinds copy reply data back; a set leaves the caller's extraData as passed.
    if (get && reply.extraData)
        extraData = std::move(*reply.extraData);
    if (kind == TCallRequest::Kind::GetUser && reply.user && user)
        FillUser(*user, *reply.user);
    return reply.ok;
}

bool TModelConnection::SetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                                       ByteArray& extraData)
{
    return Call(TCallRequest::Kind::SetUser, "setuser", property, extraProperty, nullptr, &user, extraData);
}

bool TModelConnection::GetUserProperty(int property, ByteArray& extraProperty, IUserExt& user,
                                       ByteArray& extraData)
{
    return Call(TCallRequest::Kind::GetUser, "getuser", property, extraProperty, nullptr, &user, extraData);
}

bool TModelConnection::SetProperty(int property, ByteArray& extraProperty, IDevice& device,
                                   ByteArray& extraData)
{
    return Call(TCallRequest::Kind::Set, "set", property, extraProperty, &device, nullptr, extraData);
}

bool TModelConnection::GetProperty(int property, ByteArray& extraProperty, IDevice& device,
                                   ByteArray& extraData)
{
    return Call(TCallRequest::Kind::Get, "get", property, extraProperty, &device, nullptr, extraData);
}

// Device gets the same number and password the model was built with, so the Open below finds them
// equal.
TModelTerminal::TModelTerminal(int deviceNo, int password)
    : Model(deviceNo, password), Device(CoDevice::Create())
{
    Device->DeviceNo = deviceNo;
    Device->Password = QString::number(password);
    Device->IpAddress = QStringLiteral("127.0.0.1");
    Connection.Open(*Device);
}

QString TModelTerminal::CallSequence() const
{
    QStringList calls;
    // Copied into a QStringList to use its join.
    for (const QString& call : Connection.Calls)
        calls << call;
    return calls.join(QStringLiteral(", "));
}
