#pragma once
// One request to the simulated terminal and its answer, as the protocol server hands it to
// TTerminalModel::Handle and the model hands a user request on to TTerminalUsers.

#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <optional>

struct TCallRequest
{
    enum class Kind
    {
        Get,
        Set,
        GetUser,
        SetUser
    } kind = Kind::Get;
    int property = 0;
    Kavrin_Devices_TLB::ByteArray extraProperty, extraData;
    Kavrin_Devices_TLB::IDevice device;
    Kavrin_Devices_TLB::IUserExt user;
};

struct TCallReply
{
    bool ok = false;
    std::optional<Kavrin_Devices_TLB::ByteArray> extraData;
    std::optional<Kavrin_Devices_TLB::IUserExt> user;
};
