#pragma once
// What every administration window shares: a fixed-size modal dialog on the one open terminal,
// whose button handlers run through RunHandler (or RunBusyHandler where the terminal is marked
// busy around the work). A handler runs only when no other runs; while it runs the window shows
// the wait cursor and its buttons are disabled; an error ends it in an error box. Every box of a
// window carries the window's caption. The windows keep their own terminal work in plain classes of
// admin_core.

#include "admin_core/DeviceTable.h"
#include "controls/OperationGuard.h"
#include "device/ByteHelpers.h"
#include "device/TerminalLink.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QList>
#include <QPointer>

#include <exception>
#include <functional>
#include <optional>

class TAdminForm : public QDialog
{
    Q_OBJECT
public:
    // The terminal the window works on: the program-wide current objects, or the link a test set.
    TTerminalLink Link() const;
    void SetLinkForTesting(const TTerminalLink& link) { m_link = link; }

protected:
    TAdminForm(QWidget* owner, const QString& caption);

    // Runs one button reaction; returns false when another reaction was still running.
    bool RunHandler(const std::function<void()>& handler);
    // The same between the busy and idle requests. The handler receives the ExtraProperty of the
    // operation (two zero bytes to start with); the idle request is sent with it as the handler
    // left it. A refused busy request shows the busy message and runs nothing; a refused idle
    // request shows the idle message.
    bool RunBusyHandler(const std::function<void(ByteArray& extraProperty)>& handler);
    // The busy/idle bracket alone, for a handler already running that first asks the operator;
    // false when the busy request was refused (the busy message has been shown).
    bool RunBusy(const std::function<void(ByteArray& extraProperty)>& work);
    // True while a handler runs.
    bool HandlerRunning() const { return m_guard.Running(); }
    // The same, with check run first inside the reaction: when it returns false (having shown why)
    // the reaction ends before anything reaches the terminal, not even the busy request.
    bool RunBusyHandler(const std::function<bool()>& check,
                        const std::function<void(ByteArray& extraProperty)>& handler);

    // "<operation>: Success" or "<operation>: Fail" in an information box.
    void ShowOutcome(const QString& operation, bool success);
    // A window with a list: starts at this size, may be made larger (never smaller) and maximised.
    void MakeResizable(const QSize& size);
    // Boxes of an administration window carry the window's caption.
    void ShowMessage(const QString& text);
    void ShowError(const QString& text);
    // What writing one entry of a terminal table came to: readFailText when the table could not be
    // read (nothing was sent), otherwise the outcome of operation.
    void ShowTableWrite(TDeviceTable::TWriteOutcome outcome, const QString& readFailText,
                        const QString& operation);
    // A Yes/No question whose default is No; true for Yes.
    bool Confirm(const QString& question);

    // What the operator reads when the connection broke under a handler: that it was lost, and
    // that "Open Device" connects again (the main window shows the device closed by then).
    static QString ConnectionLostText(const QString& detail);

private:
    void SetButtonsEnabled(bool enabled);
    // The text of the error that ended a handler. The first error after which the terminal's
    // session is gone becomes the lost-connection text and the main window hears of it; a later
    // error while the session stays gone shows that text again.
    QString ErrorText(const std::exception& error);

    TOperationGuard m_guard;
    std::optional<QString> m_connectionLost;
    TTerminalLink m_link;
    QList<QPointer<QAbstractButton>> m_disabled;
};

// Creates the window with the application's main window as owner, shows it modally and frees it
// when the modal loop ends, also when it ends by an error. The window variable of the unit points
// to it meanwhile.
// Arguments after the window variable go to the window's constructor after its owner.
template <class TForm, class... TArgs>
void ShowAdminForm(QPointer<TForm>& windowVariable, const TArgs&... args)
{
    QWidget* owner = QApplication::activeWindow();
    TForm form(owner, args...);
    windowVariable = &form;
    struct Reset
    {
        QPointer<TForm>& variable;
        ~Reset() { variable = nullptr; }
    } reset{windowVariable};
    form.exec();
}
