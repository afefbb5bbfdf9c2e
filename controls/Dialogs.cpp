/*
 * Routes every message box and file or folder dialog through one function-local state that chooses
 * between real Qt dialogs and test mode. In test mode each call first records what would have been
 * shown, then takes the front of a queue: button answers for message boxes, name lists for file
 * and folder dialogs. An empty queue ends the run through qFatal. Tests call SetTestMode and queue
 * their answers before the code under test opens anything. ClearForTesting and AllAnswersUsed
 * reset and check the state between cases.
 */
#include "controls/Dialogs.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <deque>

namespace {

// Answers and file names are taken from the front, so they must be queued in the order the dialogs
// open.
struct TTestState
{
    bool on = false;
    std::deque<TDialogs::Button> answers;
    std::deque<QStringList> fileNames;
    QVector<TDialogs::Shown> shown;
};

// A function-local static exists from first use, whatever the order of static initialisation.
TTestState& State()
{
    static TTestState state;
    return state;
}

// Only used to name a queued answer in the fatal message about a box it does not fit.
QString ButtonName(TDialogs::Button button)
{
    switch (button) {
    case TDialogs::Button::Ok:
        return "Ok";
    case TDialogs::Button::Yes:
        return "Yes";
    case TDialogs::Button::No:
        return "No";
    case TDialogs::Button::Cancel:
        return "Cancel";
    }
    return {};
}

// In test mode a dialog with nothing queued must stop the run: waiting for a click that never
// comes would hang the test instead of failing it.
[[noreturn]] void FailUnexpected(const TDialogs::Shown& shown)
{
    qFatal("TDialogs: %s shown in test mode with no queued answer: caption \"%s\", text \"%s\"",
           qPrintable(shown.kind), qPrintable(shown.caption), qPrintable(shown.text));
}

// All four file and folder dialogs share this one queue, so a list queued for a save dialog goes
// to whichever of them opens next.
QStringList NextFileNames(const TDialogs::Shown& shown)
{
    TTestState& state = State();
    state.shown.push_back(shown);
    if (state.fileNames.empty())
        FailUnexpected(shown);
    QStringList names = state.fileNames.front();
    state.fileNames.pop_front();
    return names;
}

// Icon::None falls through to NoIcon.
QMessageBox::Icon ToQt(TDialogs::Icon icon)
{
    switch (icon) {
    case TDialogs::Icon::Information:
        return QMessageBox::Information;
    case TDialogs::Icon::Warning:
        return QMessageBox::Warning;
    case TDialogs::Icon::Question:
        return QMessageBox::Question;
    case TDialogs::Icon::Error:
        return QMessageBox::Critical;
    case TDialogs::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

TDialogs::Button TDialogs::Message(QWidget* parent, Icon icon, const QString& caption, const QString& text,
                                   Buttons buttons, Button defaultButton)
{
    TTestState& state = State();
    if (state.on) {
        const Shown shown{"message", icon, caption, text, {}};
        state.shown.push_back(shown);
        if (state.answers.empty())
            FailUnexpected(shown);
        const Button answer = state.answers.front();
        state.answers.pop_front();
        // An Ok box accepts only Ok, and a YesNo box only Yes or No. A queued Cancel therefore
        // fits neither box and stops the run.
        const bool fits =
            buttons == Buttons::Ok ? answer == Button::Ok : (answer == Button::Yes || answer == Button::No);
        if (!fits)
            qFatal("TDialogs: queued answer %s does not fit the box \"%s\"", qPrintable(ButtonName(answer)),
                   qPrintable(caption));
        return answer;
    }

    QMessageBox box(ToQt(icon), caption, text, QMessageBox::NoButton, parent);
    // The button texts are set here so the boxes read Turkish whatever translation is loaded.
    QPushButton* ok = nullptr;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    if (buttons == Buttons::Ok) {
        ok = box.addButton("Tamam", QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
    } else {
        yes = box.addButton("Evet", QMessageBox::YesRole);
        no = box.addButton("Hayır", QMessageBox::NoRole);
        // Escape answers No. The default is Yes only when Yes is asked for; any other default
        // picks No.
        box.setDefaultButton(defaultButton == Button::Yes ? yes : no);
        box.setEscapeButton(no);
    }
    box.exec();
    // An Ok box returns Ok however it was closed.
    if (buttons == Buttons::Ok)
        return Button::Ok;
    // Any way of closing a YesNo box other than clicking Yes, Escape included, reads as No.
    return box.clickedButton() == yes ? Button::Yes : Button::No;
}

void TDialogs::Info(QWidget* parent, const QString& text)
{
    // The caption is always the application's display name.
    Message(parent, Icon::Information, QGuiApplication::applicationDisplayName(), text);
}

void TDialogs::Error(QWidget* parent, const QString& text)
{
    Message(parent, Icon::Error, QGuiApplication::applicationDisplayName(), text);
}

QString TDialogs::OpenFile(QWidget* parent, const QString& folder, const QString& filter)
{
    // value(0) turns an empty queued list into an empty string, which callers read as cancelled.
    if (State().on)
        return NextFileNames({"open", Icon::None, QString(), filter, folder}).value(0);
    return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
}

QStringList TDialogs::OpenFiles(QWidget* parent, const QString& folder, const QString& filter)
{
    if (State().on) {
        QStringList names = NextFileNames({"openMany", Icon::None, QString(), filter, folder});
        // QueueFileName("") pushes the list {""}, which becomes an empty list here and so means
        // cancelled.
        names.removeAll(QString());
        return names;
    }
    return QFileDialog::getOpenFileNames(parent, QString(), folder, filter);
}

QString TDialogs::SaveFile(QWidget* parent, const QString& proposedName, const QString& filter)
{
    if (State().on)
        return NextFileNames({"save", Icon::None, QString(), filter, proposedName}).value(0);
    return QFileDialog::getSaveFileName(parent, QString(), proposedName, filter);
}

QString TDialogs::ChooseFolder(QWidget* parent, const QString& folder)
{
    if (State().on)
        return NextFileNames({"folder", Icon::None, QString(), QString(), folder}).value(0);
    return QFileDialog::getExistingDirectory(parent, QString(), folder);
}

void TDialogs::SetTestMode(bool on)
{
    // Turning test mode off keeps the queues and the record; only ClearForTesting empties them.
    State().on = on;
}

void TDialogs::QueueAnswer(Button answer)
{
    State().answers.push_back(answer);
}

void TDialogs::QueueFileName(const QString& fileName)
{
    State().fileNames.push_back(QStringList{fileName});
}

void TDialogs::QueueFileNames(const QStringList& fileNames)
{
    State().fileNames.push_back(fileNames);
}

const QVector<TDialogs::Shown>& TDialogs::ShownForTesting()
{
    return State().shown;
}

void TDialogs::ClearForTesting()
{
    State().answers.clear();
    State().fileNames.clear();
    State().shown.clear();
}

// This is true only when both queues are empty, so a test can catch answers it queued that no
// dialog used.
bool TDialogs::AllAnswersUsed()
{
    return State().answers.empty() && State().fileNames.empty();
}
