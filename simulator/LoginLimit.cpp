/*
 * Keeps a failure score for each address and one for all addresses together, each a fractional
 * count that Forgive lowers with elapsed time whenever it is read or changed, plus a count of
 * logins in progress per address. A login calls Begin, then HoldBackMs before its proof, ProofSent
 * as the proof goes out, Succeeded if the client's proof checks, and End once. Prune keeps the
 * table within MaxAddresses.
 */
#include "simulator/LoginLimit.h"

#include <algorithm>
#include <cmath>

TLoginLimit::TLoginLimit(std::function<qint64()> clockMs) : m_clockMs(std::move(clockMs))
{
    m_clock.start();
}

qint64 TLoginLimit::Now() const
{
    // A clock given by a test replaces the process timer; the timer is still started but then
    // never read.
    return m_clockMs ? m_clockMs() : m_clock.elapsed();
}

void TLoginLimit::Forgive(TScore& score, qint64 now, int forgiveMs)
{
    // Linear decay: 3 failures read 90000 ms later with ForgiveMs 60000 become 1.5. A clock
    // reading no later than atMs changes nothing, though atMs is still set to it.
    if (now > score.atMs)
        score.failures = std::max(0.0, score.failures - double(now - score.atMs) / forgiveMs);
    score.atMs = now;
}

void TLoginLimit::Prune()
{
    // Pruning waits until the table is full, then removes each address with no login in progress
    // and no failures left after forgiveness.
    if (m_addresses.size() < MaxAddresses)
        return;
    const qint64 now = Now();
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        Forgive(it->score, now, ForgiveMs);
        it = it->inProgress == 0 && it->score.failures <= 0 ? m_addresses.erase(it) : std::next(it);
    }
}

bool TLoginLimit::Begin(const QString& address)
{
    Prune();
    auto it = m_addresses.find(address);
    if (it == m_addresses.end()) {
        // A table full of addresses that still owe something takes no new ones: what it refuses is a
        // login, never a record of failures already counted.
        if (m_addresses.size() >= MaxAddresses)
            return false;
        // A new address starts with no failures, dated now, so its first Forgive has nothing to
        // take off.
        it = m_addresses.insert(address, TAddress{TScore{0, Now()}, 0});
    }
    if (it->inProgress >= MaxLoginsPerAddress)
        return false;
    ++it->inProgress;
    return true;
}

int TLoginLimit::HoldBackMs(const QString& address)
{
    const qint64 now = Now();
    TAddress& entry = m_addresses[address];
    Forgive(entry.score, now, ForgiveMs);
    Forgive(m_global, now, GlobalForgiveMs);
    // The other logins of this address still in progress will most likely fail too.
    const double owed = entry.score.failures + std::max(0, entry.inProgress - 1);
    // Example: 4.2 failures with two logins in progress owe 5.2, rounded up to 6, three beyond
    // FreeFailures, so 900 ms; from 24 beyond, AddressCapMs caps it.
    const double beyond = std::ceil(owed) - FreeFailures;
    const double globalBeyond = std::ceil(m_global.failures) - GlobalFreeFailures;
    const qint64 own = beyond > 0 ? std::min<qint64>(AddressCapMs, qint64(beyond) * StepMs) : 0;
    const qint64 shared =
        globalBeyond > 0 ? std::min<qint64>(GlobalCapMs, qint64(globalBeyond) * GlobalStepMs) : 0;
    return int(own + shared);
}

void TLoginLimit::ProofSent(const QString& address)
{
    const qint64 now = Now();
    TAddress& entry = m_addresses[address];
    Forgive(entry.score, now, ForgiveMs);
    Forgive(m_global, now, GlobalForgiveMs);
    entry.score.failures += 1;
    m_global.failures += 1;
}

void TLoginLimit::Succeeded(const QString& address)
{
    const qint64 now = Now();
    TAddress& entry = m_addresses[address];
    Forgive(entry.score, now, ForgiveMs);
    Forgive(m_global, now, GlobalForgiveMs);
    // Floored at zero, so a success never leaves credit that later guesses could use.
    entry.score.failures = std::max(0.0, entry.score.failures - 1);
    m_global.failures = std::max(0.0, m_global.failures - 1);
}

void TLoginLimit::End(const QString& address)
{
    const auto it = m_addresses.find(address);
    if (it != m_addresses.end() && it->inProgress > 0)
        --it->inProgress;
}

double TLoginLimit::Failures(const QString& address)
{
    const auto it = m_addresses.find(address);
    if (it == m_addresses.end())
        return 0;
    Forgive(it->score, Now(), ForgiveMs);
    return it->score.failures;
}
