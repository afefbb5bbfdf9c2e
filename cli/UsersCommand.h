#pragma once
// orvelo-aktar users: copies the users of one reader, with every fingerprint template, password,
// card, privilege, name and extra information, through an all-enrollment file into another.
//
//   users export --reader N FILE             every user of reader N into FILE
//   users import --reader N FILE [--dry-run] the plan (one line per user), then the writing and a
//                                            read-back check; --dry-run stops after the plan
//
// N is the reader's order number in the settings file.

#include "core/SettingsFile.h"

#include <QStringList>
#include <QTextStream>

// args: the arguments after "users". Returns 0 when everything was done and verified, 1 when the
// reader, the terminal or the file failed or a user did not arrive intact, 2 for arguments.
extern const char* const UsersUsage;

int RunUsersCommand(const QStringList& args, const TSettings& settings, QTextStream& out, QTextStream& err);
