/*
 * Turns the terminal's numeric codes into display texts by a linear search through constant
 * tables, and builds the sentences that tell the operator why a typed value was refused. The
 * privilege combo texts and list texts live in one table, so a combo position and a list text
 * always lead to the same value. Every function is free and keeps no state. A code missing from
 * its table gives an empty string, not an error.
 */
#include "admin_core/WindowTexts.h"

#include <QRegularExpression>

#include <iterator>

namespace {

// One code with its Latin-1 text. The tables are searched front to back, so if a code were listed
// twice, the first entry would win.
struct TCodeText
{
    int Code;
    const char* Text;
};

// Walks the table in order and returns the first match. For example, FindText(VerifyModeTexts, 12)
// returns "Button open", and a code not in the table returns an empty QString.
template <std::size_t N> QString FindText(const TCodeText (&table)[N], int code)
{
    for (const TCodeText& entry : table) {
        if (entry.Code == code) {
            return QString::fromLatin1(entry.Text);
        }
    }
    return QString();
}

// The codes are not contiguous: 9 to 11 and 28 to 30 have no entry, so VerifyModeText gives an
// empty text for them.
constexpr TCodeText VerifyModeTexts[] = {
    {0, "Check in"},
    {1, "Clock in"},
    {2, "Clock out"},
    {3, "Customer in"},
    {4, "Customer out"},
    {5, "Out"},
    {6, "In"},
    {7, "User defined 1"},
    {8, "User defined 2"},
    {12, "Button open"},
    {13, "Software open"},
    {14, "Keep open"},
    {15, "Keep close"},
    {16, "Auto mode"},
    {17, "Open in"},
    {18, "Open out"},
    {19, "Overtime open alarm"},
    {20, "Forced open alarm"},
    {21, "Antihijack alarm"},
    {22, "Input action 1"},
    {23, "Input action 2"},
    {24, "Output action 1"},
    {25, "Output action 2"},
    {26, "Invalid time"},
    {27, "Invalid date"},
    {31, "Illegal operation"},
};

constexpr TCodeText OperationTexts[] = {
    {1, "Registered user"},
    {2, "Register super administrator"},
    {3, "Register registrar"},
    {4, "Register query member"},
    {5, "Delete fingerprint"},
    {6, "Remove the password"},
    {7, "Delete the card number"},
    {8, "Remove access to records"},
    {9, "Remove records"},
    {10, "Set system information"},
    {11, "Setup time"},
    {12, "Set the record information"},
    {13, "Set the communications and information"},
    {14, "Set the access control information"},
    {15, "Set the user type"},
    {16, "Set the attendance time"},
};

// One row per privilege, in the order of the user window's combo. The combo text and the list
// text of a row name the same value: the combo once wrote 2 for "Enroll User", which the list and
// the terminal call "Super user", so granting enrolment rights granted super-user rights.
struct TPrivilegeRow
{
    int Value;
    const char* ComboText;
    const char* ListText;
};
// The array order is the combo position. PrivilegeFromIndex(3) reads the fourth row and returns
// PrivilegeSuper, and PrivilegeComboTexts lists the ComboText fields in this same order.
constexpr TPrivilegeRow PrivilegeRows[] = {
    {PrivilegeGeneral, "User", "General user"},  {PrivilegeEnroll, "Enroll User", "Enroll user"},
    {PrivilegeView, "View User", "View user"},   {PrivilegeSuper, "Super User", "Super user"},
    {PrivilegeCustomer, "Customer", "Customer"},
};

} // namespace

QString VerifyModeText(int code)
{
    return FindText(VerifyModeTexts, code);
}

QString OperationText(int code)
{
    return FindText(OperationTexts, code);
}

QString PrivilegeText(int code)
{
    // Matches on the privilege value, not on the row position. A value such as 0, which appears in
    // no row, gives an empty text.
    for (const TPrivilegeRow& row : PrivilegeRows) {
        if (row.Value == code) {
            return QString::fromLatin1(row.ListText);
        }
    }
    return QString();
}

int PrivilegeFromIndex(int index)
{
    // The array size is cast to int so a negative index compares correctly. Both -1 and 5 fall
    // back to PrivilegeGeneral.
    if (index < 0 || index >= static_cast<int>(std::size(PrivilegeRows))) {
        return PrivilegeGeneral;
    }
    return PrivilegeRows[index].Value;
}

QStringList PrivilegeComboTexts()
{
    QStringList texts;
    for (const TPrivilegeRow& row : PrivilegeRows) {
        texts << QString::fromLatin1(row.ComboText);
    }
    return texts;
}

QString WholeNumberProblem(const QString& field, const QString& text, qint64 low, qint64 high)
{
    // Only plain decimal digits with an optional leading minus: "1.2.3.4", "1e3" or "0x10" must not
    // turn into some number the operator never typed.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]+$"));
    const QString trimmed = text.trimmed();
    bool ok = digits.match(trimmed).hasMatch();
    // Digits alone do not rule out overflow. "99999999999999999999" passes the pattern, but
    // toLongLong sets ok to false, so it gets the sentence instead of being wrapped to another
    // value.
    const qint64 value = ok ? trimmed.toLongLong(&ok, 10) : 0;
    // Both bounds are inclusive. With low 0 and high 100, " 100 " is accepted after trimming, and
    // "101" is refused.
    if (ok && value >= low && value <= high)
        return QString();
    return QStringLiteral("%1 must be a whole number from %2 to %3.")
        .arg(field, QString::number(low), QString::number(high));
}

QString TooLongProblem(const QString& what, const QString& text, int limit)
{
    // QString::size counts UTF-16 code units, so a character outside the Basic Multilingual Plane
    // counts as two toward the limit.
    if (text.size() <= limit)
        return QString();
    return QStringLiteral("The %1 has %2 characters; the terminal keeps at most %3. Nothing was sent.")
        .arg(what)
        .arg(text.size())
        .arg(limit);
}
