/*
 * Runs a handler and shows the message of any std::exception it throws in an error box.
 */
#include "controls/OperationGuard.h"

#include "controls/Dialogs.h"

#include <exception>

void RunShowingErrors(QWidget* parent, const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        TDialogs::Error(parent, QString::fromUtf8(error.what()));
    }
}
