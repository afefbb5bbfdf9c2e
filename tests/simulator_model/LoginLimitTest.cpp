// The terminal's attempt limit on its own, on a clock the test moves: what each address owes, what
// a success takes back, what time forgives and how many logins may run at once.
#include "simulator/LoginLimit.h"

#include <gtest/gtest.h>

namespace {

const QString Guesser = QStringLiteral("127.0.0.2");
const QString Owner = QStringLiteral("127.0.0.1");

TEST(LoginLimit, EachFailureIsChargedToItsOwnAddressAndForgivenOnlySlowly)
{
    qint64 now = 0;
    TLoginLimit limit([&] { return now; });
    const auto fail = [&](const QString& address) {
        ASSERT_TRUE(limit.Begin(address));
        limit.HoldBackMs(address);
        limit.ProofSent(address);
        limit.End(address);
    };
    const auto succeed = [&](const QString& address) {
        ASSERT_TRUE(limit.Begin(address));
        limit.ProofSent(address);
        limit.Succeeded(address);
        limit.End(address);
    };
    for (int i = 0; i < TLoginLimit::FreeFailures; ++i)
        fail(Guesser);
    EXPECT_EQ(limit.HoldBackMs(Guesser), 0);
    fail(Guesser);
    EXPECT_EQ(limit.HoldBackMs(Guesser), TLoginLimit::StepMs);
    // A right login in between takes back its own charge only.
    succeed(Guesser);
    EXPECT_DOUBLE_EQ(limit.Failures(Guesser), TLoginLimit::FreeFailures + 1);
    for (int i = 0; i < 100; ++i)
        fail(Guesser);
    EXPECT_EQ(limit.HoldBackMs(Guesser), TLoginLimit::AddressCapMs + TLoginLimit::GlobalCapMs);
    // Another address pays only the shared part, capped well below the reply timeout.
    EXPECT_EQ(limit.HoldBackMs(Owner), TLoginLimit::GlobalCapMs);
    EXPECT_LT(TLoginLimit::AddressCapMs + TLoginLimit::GlobalCapMs, 10000);

    const struct
    {
        qint64 later;
        double owed; // failures of the guesser left
    } forgiveness[] = {
        {TLoginLimit::ForgiveMs, 103}, {10 * TLoginLimit::ForgiveMs, 93}, {100 * TLoginLimit::ForgiveMs, 0}};
    for (const auto& c : forgiveness) {
        now += c.later;
        EXPECT_DOUBLE_EQ(limit.Failures(Guesser), c.owed) << c.later;
    }
    EXPECT_EQ(limit.HoldBackMs(Owner), 0);
}

TEST(LoginLimit, LoginsInProgressPerAddressAreBoundedAndCountTowardsTheHoldBack)
{
    qint64 now = 0;
    TLoginLimit limit([&] { return now; });
    for (int i = 0; i < TLoginLimit::MaxLoginsPerAddress; ++i)
        EXPECT_TRUE(limit.Begin(Guesser));
    EXPECT_FALSE(limit.Begin(Guesser));
    EXPECT_TRUE(limit.Begin(Owner));
    // An abandoned login (closed before its proof) counts for nothing and frees its place.
    limit.End(Guesser);
    EXPECT_DOUBLE_EQ(limit.Failures(Guesser), 0);
    EXPECT_TRUE(limit.Begin(Guesser));

    // With failures past the free ones, a second login in progress is held back one step more.
    for (int i = 0; i < TLoginLimit::FreeFailures + 1; ++i)
        limit.ProofSent(Guesser);
    EXPECT_EQ(limit.HoldBackMs(Guesser), 2 * TLoginLimit::StepMs);
    limit.End(Guesser);
    EXPECT_EQ(limit.HoldBackMs(Guesser), TLoginLimit::StepMs);
}

} // namespace
