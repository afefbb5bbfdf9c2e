#pragma once
// "An operation is running": a window whose handler lets the event loop run (a transfer, a
// conversion, a terminal call) must not start a second one, close, or edit what the first one
// reads, until it ends. Every window keeps one guard and starts its long handlers through a scope.

#include <functional>

class QWidget;

class TOperationGuard
{
public:
    bool Running() const { return m_running; }

    // Starts an operation unless one is running; ends it when the scope ends, on every way out.
    class TScope
    {
    public:
        explicit TScope(TOperationGuard& guard) : m_guard(guard), m_started(!guard.m_running)
        {
            if (m_started)
                m_guard.m_running = true;
        }
        ~TScope()
        {
            if (m_started)
                m_guard.m_running = false;
        }
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;
        bool Started() const { return m_started; }

    private:
        TOperationGuard& m_guard;
        bool m_started;
    };

private:
    bool m_running = false;
};

// Runs a button reaction; an error that escapes it is shown in the general error box, as the
// application's default error handling would show it, and the reaction ends there.
void RunShowingErrors(QWidget* parent, const std::function<void()>& handler);
