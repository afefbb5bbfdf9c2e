#pragma once
// "SLog Manager": the management log of the open terminal, listed by date range and cleared.

#include "admin/LogForm.h"

#include <QPointer>

class TSLogForm : public TLogForm
{
    Q_OBJECT
public:
    explicit TSLogForm(QWidget* owner) : TLogForm(owner, TLogKind::SLog) {}
};

extern QPointer<TSLogForm> SLogForm;

void ShowSLogManager();
