#pragma once
// The one seam through which the program shows message boxes and file/folder dialogs.
// In tests, answers and file names are queued beforehand and every shown text is recorded;
// a box that opens in test mode with nothing queued fails loudly instead of blocking.

#include <QString>
#include <QStringList>
#include <QVector>

class QWidget;

class TDialogs
{
public:
    enum class Icon
    {
        None,
        Information,
        Warning,
        Question,
        Error
    };
    enum class Button
    {
        Ok,
        Yes,
        No,
        Cancel
    };
    enum class Buttons
    {
        Ok,
        YesNo
    };

    struct Shown
    {
        QString kind; // "message", "open", "openMany", "save", "folder"
        Icon icon = Icon::None;
        QString caption; // box caption or dialog title
        QString text;    // box text; for file dialogs the filter
        QString folder;  // start folder / proposed name of a file dialog
    };

    // A message box; returns the button pressed.
    static Button Message(QWidget* parent, Icon icon, const QString& caption, const QString& text,
                          Buttons buttons = Buttons::Ok, Button defaultButton = Button::Ok);
    // Plain information box with OK, as the administration windows and errors use.
    static void Info(QWidget* parent, const QString& text);
    static void Error(QWidget* parent, const QString& text);

    // File and folder dialogs; an empty result (or list) means cancelled.
    static QString OpenFile(QWidget* parent, const QString& folder, const QString& filter);
    static QStringList OpenFiles(QWidget* parent, const QString& folder, const QString& filter);
    static QString SaveFile(QWidget* parent, const QString& proposedName, const QString& filter);
    static QString ChooseFolder(QWidget* parent, const QString& folder);

    // Test hooks.
    static void SetTestMode(bool on);
    static void QueueAnswer(Button answer);
    static void QueueFileName(const QString& fileName); // "" answers Cancel
    static void QueueFileNames(const QStringList& fileNames);
    static const QVector<Shown>& ShownForTesting();
    static void ClearForTesting(); // forgets queued answers and shown texts
    static bool AllAnswersUsed();
};
