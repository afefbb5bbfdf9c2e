#pragma once
// The terminal's attempt limit on logins: it slows a password guesser without locking the right
// password out.
// - Each login that reaches the terminal's proof is a guess the client can test, so it counts as a
//   failure from the moment the proof goes out until the client's own proof checks; a success takes
//   back only its own charge, never the failures before it.
// - The delay is charged to the attempt itself, before its proof, from its source address's failures
//   (and those of its logins still in progress); there is no queue shared by every connection, so a
//   burst from one address does not hold back a login from another, and a connection that closes
//   while it waits hands out no guess and counts for nothing.
// - Failures are forgiven slowly with time (one per ForgiveMs), so a guesser cannot wait them away
//   quickly and an owner who mistyped is not held back for good.
// - At most MaxLoginsPerAddress logins may be in progress from one address: parallel connections
//   buy a guesser little.
// - A small share of the delay follows the failures of all addresses together (capped well below
//   the program's reply timeout), for a guesser who spreads over many addresses.
// Used on the thread of the event loop only.

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <functional>

class TLoginLimit
{
public:
    static constexpr int FreeFailures = 3;
    static constexpr int StepMs = 300;
    static constexpr int AddressCapMs = 7000;
    static constexpr int ForgiveMs = 60000;
    static constexpr int GlobalFreeFailures = 20;
    static constexpr int GlobalStepMs = 20;
    static constexpr int GlobalCapMs = 1500;
    static constexpr int GlobalForgiveMs = 5000;
    static constexpr int MaxLoginsPerAddress = 2;
    // Addresses remembered at most; those with nothing left to remember go first.
    static constexpr int MaxAddresses = 4096;

    // The clock in milliseconds; the steady clock of the process unless a test gives another.
    explicit TLoginLimit(std::function<qint64()> clockMs = {});

    // A login from the address begins (its hello is answered); false when the address already has
    // MaxLoginsPerAddress logins in progress.
    bool Begin(const QString& address);
    // Milliseconds to hold back the proof of a login from the address that has reached it.
    int HoldBackMs(const QString& address);
    // The proof goes out: a failure until Succeeded.
    void ProofSent(const QString& address);
    // The client's proof checked: this login's own charge is taken back.
    void Succeeded(const QString& address);
    // The login is over (succeeded, failed or the connection closed); once per Begin that was true.
    void End(const QString& address);

    // The failures held against the address now (after forgiveness), for reports and tests.
    double Failures(const QString& address);

private:
    struct TScore
    {
        double failures = 0;
        qint64 atMs = 0; // when failures was last brought up to date
    };
    struct TAddress
    {
        TScore score;
        int inProgress = 0;
    };

    qint64 Now() const;
    static void Forgive(TScore& score, qint64 now, int forgiveMs);
    void Prune();

    std::function<qint64()> m_clockMs;
    QElapsedTimer m_clock;
    QHash<QString, TAddress> m_addresses;
    TScore m_global;
};
