#pragma once
// "GLog Manager": the attendance log of the open terminal, listed by date range and cleared.

#include "admin/LogForm.h"

#include <QPointer>

class TGLogForm : public TLogForm
{
    Q_OBJECT
public:
    explicit TGLogForm(QWidget* owner) : TLogForm(owner, TLogKind::GLog) {}
};

extern QPointer<TGLogForm> GLogForm;

void ShowGLogManager();
