#pragma once
// The reader record shared by the settings file, the main window, the transfer and the clock run.

#include <QString>

struct TReader
{
    int SiraNo = 1; // order number, written into every transfer line
    QString Ip = "192.168.1.225";
    int Port = 5500;
    int CihazNo = 1;   // device number
    int Sifre = 0;     // numeric communication password
    QString ModelText; // "Role VAR" / "Role YOK"; shown and stored, never sent

    bool operator==(const TReader&) const = default;
};
