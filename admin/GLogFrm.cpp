/*
 * Keeps the single attendance-log window and opens it through ShowAdminForm.
 */
#include "admin/GLogFrm.h"

QPointer<TGLogForm> GLogForm;

void ShowGLogManager()
{
    ShowAdminForm(GLogForm);
}
