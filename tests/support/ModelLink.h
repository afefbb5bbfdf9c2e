#pragma once
// A terminal in the test's own process: reader-sim's terminal model behind a connection that hands
// each component call straight to it, with the component's real tools. Table tests of the plain
// classes run over it without sockets; the fault tables over TCP stay with reader-sim itself.

#include "device/TerminalLink.h"
#include "simulator/TerminalModel.h"

#include <QString>

#include <cstdint>
#include <set>
#include <vector>

// A number as the terminal's requests carry it: four bytes, least significant first.
inline Kavrin_Devices_TLB::ByteArray FourByteNumber(int value)
{
    return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
            std::uint8_t(value >> 24)};
}

class TModelConnection : public Kavrin_Devices_TLB::ITq5080DeviceConnection
{
public:
    explicit TModelConnection(TTerminalModel& model) : m_model(model) {}

    // Open succeeds (1) when the device number and the password match the model's.
    int Open(Kavrin_Devices_TLB::IDevice& device) override;
    void Close() override { m_open = false; }
    bool SetUserProperty(int property, Kavrin_Devices_TLB::ByteArray& extraProperty,
                         Kavrin_Devices_TLB::IUserExt& user,
                         Kavrin_Devices_TLB::ByteArray& extraData) override;
    bool GetUserProperty(int property, Kavrin_Devices_TLB::ByteArray& extraProperty,
                         Kavrin_Devices_TLB::IUserExt& user,
                         Kavrin_Devices_TLB::ByteArray& extraData) override;
    bool SetProperty(int property, Kavrin_Devices_TLB::ByteArray& extraProperty,
                     Kavrin_Devices_TLB::IDevice& device, Kavrin_Devices_TLB::ByteArray& extraData) override;
    bool GetProperty(int property, Kavrin_Devices_TLB::ByteArray& extraProperty,
                     Kavrin_Devices_TLB::IDevice& device, Kavrin_Devices_TLB::ByteArray& extraData) override;

    // Every call as "get 8", "set 16", "getuser 1", "setuser 7", in order.
    std::vector<QString> Calls;
    // Calls on these are refused (false) without reaching the model: "get 13", "setuser 1", …
    std::set<QString> Refused;
    // Calls on these raise EComponentError, as a connection that broke would.
    std::set<QString> Broken;
    // The Status property refused while the value is 1 (busy), as a terminal held by another client.
    bool RefuseBusy = false;

private:
    bool Call(TCallRequest::Kind kind, const char* kindText, int property,
              Kavrin_Devices_TLB::ByteArray& extraProperty, Kavrin_Devices_TLB::IDevice* device,
              Kavrin_Devices_TLB::IUserExt* user, Kavrin_Devices_TLB::ByteArray& extraData);

    TTerminalModel& m_model;
    bool m_open = false;
};

// A model, its connection, real tools and a device object filled for it: Link() is ready to use.
class TModelTerminal
{
public:
    explicit TModelTerminal(int deviceNo = 1, int password = 0);

    TTerminalModel Model;
    TModelConnection Connection{Model};
    Kavrin_Devices_TLB::TTq5080Tools Tools;
    Kavrin_Devices_TLB::IDevicePtr Device;

    TTerminalLink Link() { return TTerminalLink{&Connection, &Tools, Device}; }
    // The calls made since the last ClearCalls, joined by ", ".
    QString CallSequence() const;
    void ClearCalls() { Connection.Calls.clear(); }
};
