#include "admin/AdminForm.h"

#include "controls/Dialogs.h"
#include "device/ReaderConnection.h"

#include <QAbstractButton>
#include <QGuiApplication>

TAdminForm::TAdminForm(QWidget* owner, const QString& caption) : QDialog(owner)
{
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
}

void TAdminForm::MakeResizable(const QSize& size)
{
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setMinimumSize(size);
    resize(size);
}

TTerminalLink TAdminForm::Link() const
{
    return m_link.IsSet() ? m_link : TTerminalLink::Current();
}

namespace {

// A box shown in the middle of a handler is waiting for the operator, not for the terminal: it
// gets the normal cursor while it is open.
class TNormalCursor
{
public:
    TNormalCursor() : m_pushed(QGuiApplication::overrideCursor() != nullptr)
    {
        if (m_pushed)
            QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~TNormalCursor()
    {
        if (m_pushed)
            QGuiApplication::restoreOverrideCursor();
    }
    TNormalCursor(const TNormalCursor&) = delete;
    TNormalCursor& operator=(const TNormalCursor&) = delete;

private:
    bool m_pushed;
};

} // namespace

bool TAdminForm::RunHandler(const std::function<void()>& handler)
{
    const TOperationGuard::TScope operation(m_guard);
    if (!operation.Started())
        return false;
    // The wait cursor and the disabled buttons end with the handler, before the error box of an
    // error that ended it opens.
    try {
        struct TWorking
        {
            TAdminForm* form;
            // Disabling the pressed button moves the focus on to the next control, often an edit
            // that then selects its text; the focus goes back where the operator left it.
            QPointer<QWidget> focused;
            explicit TWorking(TAdminForm* f) : form(f), focused(QApplication::focusWidget())
            {
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                form->SetButtonsEnabled(false);
            }
            ~TWorking()
            {
                form->SetButtonsEnabled(true);
                if (focused && focused->window() == form)
                    focused->setFocus(Qt::OtherFocusReason);
                QGuiApplication::restoreOverrideCursor();
            }
        } working(this);
        handler();
    } catch (const std::exception& error) {
        ShowError(ErrorText(error));
    }
    return true;
}

QString TAdminForm::ErrorText(const std::exception& error)
{
    const QString text = QString::fromUtf8(error.what());
    bool open = true;
    try {
        open = Link().IsOpen();
    } catch (const Kavrin_Devices_TLB::EComponentError&) {
        // No current objects at all: nothing was open to be lost.
    }
    if (open)
        return text;
    // From here on every terminal button would only answer "not open": the operator is told what
    // happened and what to do instead, and the main window hears of it once. Reconnecting is left
    // to the operator: a button that silently opened a new session could repeat half-done work.
    if (!m_connectionLost) {
        m_connectionLost = ConnectionLostText(text);
        TReaderConnection::ReportConnectionLost();
    }
    return *m_connectionLost;
}

QString TAdminForm::ConnectionLostText(const QString& detail)
{
    // The main window shows the device closed by then ("Close Device" is disabled): "Open Device"
    // is what connects again.
    return QStringLiteral("The connection to the terminal was lost (%1). Nothing more can be sent from "
                          "this window. Close it, make sure the terminal is on and reachable, then press "
                          "\"Open Device\" in the main window to connect again.")
        .arg(detail);
}

bool TAdminForm::RunBusyHandler(const std::function<void(ByteArray& extraProperty)>& handler)
{
    return RunHandler([this, &handler] { RunBusy(handler); });
}

bool TAdminForm::RunBusy(const std::function<void(ByteArray& extraProperty)>& work)
{
    ByteArray extraProperty = NewByteArray(2);
    return Link().RunBusy(
        extraProperty, [&] { work(extraProperty); }, [this](const QString& text) { ShowMessage(text); });
}

bool TAdminForm::RunBusyHandler(const std::function<bool()>& check,
                                const std::function<void(ByteArray& extraProperty)>& handler)
{
    return RunHandler([this, &check, &handler] {
        if (check())
            RunBusy(handler);
    });
}

void TAdminForm::ShowOutcome(const QString& operation, bool success)
{
    ShowMessage(operation + (success ? QStringLiteral(": Success") : QStringLiteral(": Fail")));
}

void TAdminForm::ShowTableWrite(TDeviceTable::TWriteOutcome outcome, const QString& readFailText,
                                const QString& operation)
{
    switch (outcome) {
    case TDeviceTable::TWriteOutcome::ReadRefused:
        ShowMessage(readFailText);
        break;
    case TDeviceTable::TWriteOutcome::WriteRefused:
        ShowOutcome(operation, false);
        break;
    case TDeviceTable::TWriteOutcome::Written:
        ShowOutcome(operation, true);
        break;
    }
}

void TAdminForm::ShowMessage(const QString& text)
{
    const TNormalCursor cursor;
    TDialogs::Message(this, TDialogs::Icon::Information, windowTitle(), text);
}

void TAdminForm::ShowError(const QString& text)
{
    const TNormalCursor cursor;
    TDialogs::Message(this, TDialogs::Icon::Error, windowTitle(), text);
}

bool TAdminForm::Confirm(const QString& question)
{
    const TNormalCursor cursor;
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
