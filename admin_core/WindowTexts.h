#pragma once
// Texts the administration windows show: the names of the terminal's codes in the log lists, the
// privilege combo with its values, and the sentences that tell the operator why a typed value was
// not sent.

#include "kavrin_devices/PropertyNumbers.h"

#include <QString>
#include <QStringList>

// Privilege values under the names the user window knows them by.
constexpr int PrivilegeGeneral = Kavrin_Devices_TLB::PrivilegeValue::General;
constexpr int PrivilegeSuper = Kavrin_Devices_TLB::PrivilegeValue::Super;
constexpr int PrivilegeEnroll = Kavrin_Devices_TLB::PrivilegeValue::Enroll;
constexpr int PrivilegeView = Kavrin_Devices_TLB::PrivilegeValue::View;
constexpr int PrivilegeCustomer = Kavrin_Devices_TLB::PrivilegeValue::Customer;

// Texts of the terminal's codes; empty for a code without one.
QString VerifyModeText(int code);
QString OperationText(int code);
QString PrivilegeText(int code);
// Combo position (0 User, 1 Enroll User, 2 View User, 3 Super User, 4 Customer) to the privilege
// value whose list text matches the combo text (1, 4, 8, 2, 16); any other position gives
// PrivilegeGeneral.
int PrivilegeFromIndex(int index);
// The combo's texts, in position order; kept in one table with the list texts above.
QStringList PrivilegeComboTexts();

// Empty when text (blanks around it aside) is a whole number from low to high; otherwise a sentence
// for the operator naming field and the accepted form.
QString WholeNumberProblem(const QString& field, const QString& text, qint64 low, qint64 high);
// Empty when text has at most limit characters; otherwise a sentence for the operator naming what
// and the limit, and saying that nothing was sent.
QString TooLongProblem(const QString& what, const QString& text, int limit);
