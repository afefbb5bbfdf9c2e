#pragma once
// Shared by the fuzz targets: turning the fuzzer's bytes into a reply, and the rule that a decoder
// may refuse an input only with EComponentError (anything else escapes and is reported).

#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

using Kavrin_Devices_TLB::ByteArray;

// An odd first byte asks for the input to be framed as a reply whose record count matches its
// length, so the fuzzer spends its time in the record fields and not on guessing the count.
inline ByteArray Reply(const std::uint8_t* data, std::size_t size, std::size_t recordSize)
{
    if (size == 0 || (data[0] & 1) == 0) {
        return ByteArray(data, data + size);
    }
    const std::size_t count = (size - 1) / recordSize;
    ByteArray reply(4 + count * recordSize);
    reply[0] = static_cast<std::uint8_t>(count);
    reply[1] = static_cast<std::uint8_t>(count >> 8);
    reply[2] = static_cast<std::uint8_t>(count >> 16);
    reply[3] = static_cast<std::uint8_t>(count >> 24);
    std::copy(data + 1, data + 1 + count * recordSize, reply.begin() + 4);
    return reply;
}

[[noreturn]] inline void Broken(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

} // namespace FuzzSupport
