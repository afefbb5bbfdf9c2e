/*
 * Holds the single SLog manager window and opens it through ShowAdminForm.
 */
#include "admin/SLogFrm.h"

QPointer<TSLogForm> SLogForm;

void ShowSLogManager()
{
    ShowAdminForm(SLogForm);
}
