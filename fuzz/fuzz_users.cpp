// User list replies: refused with EComponentError or decoded into users that survive a round trip.
#include "fuzz/FuzzSupport.h"
#include "kavrin_devices/RecordLayouts.h"

using namespace Kavrin_Devices_TLB;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<IUserExtPtr> users;
    try {
        users = DecodeUsers(FuzzSupport::Reply(data, size, UserRecordSize));
    } catch (const EComponentError&) {
        return 0;
    }
    // The decoded users are encoded and decoded again, and this second decode is not inside the
    // try, so a throw here ends the run like a failed check.
    const std::vector<IUserExtPtr> again = DecodeUsers(EncodeUsers(users));
    if (again.size() != users.size()) {
        FuzzSupport::Broken("user count changed");
    }
    for (std::size_t i = 0; i < users.size(); ++i) {
        // Only the ID, name, privilege and first enrollment's type are compared.
        if (again[i]->UserID != users[i]->UserID || again[i]->UserName != users[i]->UserName ||
            again[i]->Privilege != users[i]->Privilege ||
            again[i]->Enrolls[0]->EnrollType != users[i]->Enrolls[0]->EnrollType) {
            FuzzSupport::Broken("user changed");
        }
    }
    return 0;
}
