// Texts of the terminal's codes and the privilege combo.
#include "admin_core/WindowTexts.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowTexts, CodeTexts)
{
    EXPECT_EQ(VerifyModeText(0), QStringLiteral("Check in"));
    EXPECT_EQ(VerifyModeText(31), QStringLiteral("Illegal operation"));
    // VerifyModeText answers empty for codes it has no text for: a negative code, the gaps 9 to 11
    // and 28 to 30 between named codes, and 32 just past the last named code 31.
    for (int code : {-1, 9, 10, 11, 28, 29, 30, 32}) {
        EXPECT_TRUE(VerifyModeText(code).isEmpty()) << code;
    }
    EXPECT_EQ(OperationText(13), QStringLiteral("Set the communications and information"));
    for (int code : {0, 17}) {
        EXPECT_TRUE(OperationText(code).isEmpty()) << code;
    }
    EXPECT_EQ(PrivilegeText(4), QStringLiteral("Enroll user"));
    for (int code : {0, 3, 32}) {
        EXPECT_TRUE(PrivilegeText(code).isEmpty()) << code;
    }
}

TEST(WindowTexts, PrivilegeFromIndex)
{
    // Indexes 0 to 4 map to 1, 4, 8, 2 and 16; the out-of-range indexes -1 and 5 fall back to 1,
    // the same value as index 0.
    const int expected[] = {1, 1, 4, 8, 2, 16, 1}; // positions -1 .. 5
    for (int index = -1; index <= 5; ++index) {
        EXPECT_EQ(PrivilegeFromIndex(index), expected[index + 1]) << index;
    }
    EXPECT_EQ(PrivilegeFromIndex(1000), PrivilegeGeneral);
    // What the combo grants is what the list then shows.
    const QStringList listed = {"General user", "Enroll user", "View user", "Super user", "Customer"};
    EXPECT_EQ(PrivilegeComboTexts(),
              QStringList({"User", "Enroll User", "View User", "Super User", "Customer"}));
    // Combo captions differ from PrivilegeText, so each index is checked through the value it maps
    // to: index 0, shown in the combo as User, is listed as General user.
    for (int index = 0; index < listed.size(); ++index) {
        EXPECT_EQ(PrivilegeText(PrivilegeFromIndex(index)), listed[index]) << index;
    }
}

} // namespace
