#include "admin/AdminForm.h"

#include "admin/AdminCall.h"
#include "controls/Dialogs.h"

#include <QAbstractButton>
#include <QGuiApplication>

TAdminForm::TAdminForm(QWidget* owner, const QString& caption) : QDialog(owner)
{
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
}

TTerminalLink TAdminForm::Link() const
{
    return m_link.IsSet() ? m_link : TTerminalLink::Current();
}

bool TAdminForm::RunHandler(const std::function<void()>& handler)
{
    const TOperationGuard::TScope operation(m_guard);
    if (!operation.Started())
        return false;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    SetButtonsEnabled(false);
    struct Restore
    {
        TAdminForm* form;
        ~Restore()
        {
            form->SetButtonsEnabled(true);
            QGuiApplication::restoreOverrideCursor();
        }
    } restore{this};
    RunShowingErrors(this, handler);
    return true;
}

bool TAdminForm::RunBusyHandler(const std::function<void(ByteArray& extraProperty)>& handler)
{
    return RunBusyHandler([] { return true; }, handler);
}

bool TAdminForm::RunBusyHandler(const std::function<bool()>& check,
                                const std::function<void(ByteArray& extraProperty)>& handler)
{
    return RunHandler([this, &check, &handler] {
        if (!check())
            return;
        ByteArray extraProperty = NewByteArray(2);
        RunAdminBusy(
            Link(), extraProperty, [&] { handler(extraProperty); },
            [this](const QString& text) { ShowMessage(text); });
    });
}

void TAdminForm::ShowOutcome(const QString& operation, bool success)
{
    ShowMessage(operation + (success ? QStringLiteral(": Success") : QStringLiteral(": Fail")));
}

void TAdminForm::ShowMessage(const QString& text)
{
    TDialogs::Info(this, text);
}

bool TAdminForm::Confirm(const QString& question)
{
    return TDialogs::Message(this, TDialogs::Icon::Question, windowTitle(), question,
                             TDialogs::Buttons::YesNo, TDialogs::Button::No) == TDialogs::Button::Yes;
}

void TAdminForm::SetButtonsEnabled(bool enabled)
{
    // Buttons a window keeps disabled for reasons of its own are left alone by the restore: only
    // the ones this call disabled come back.
    if (!enabled) {
        m_disabled.clear();
        for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
            if (button->isEnabled()) {
                button->setEnabled(false);
                m_disabled.append(button);
            }
        }
    } else {
        for (const QPointer<QAbstractButton>& button : m_disabled) {
            if (button)
                button->setEnabled(true);
        }
        m_disabled.clear();
    }
}
