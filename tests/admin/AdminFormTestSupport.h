#pragma once
// Window tests of the administration windows: the shared dialog-seam fixture, and a click that
// answers the boxes it is expected to open and returns their texts.

#include "controls/Dialogs.h"
#include "tests/support/DialogSeamTest.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <initializer_list>

class AdminFormTest : public DialogSeamTest
{
protected:
    // Clicks the button with these answers queued for the boxes it opens; the texts of those boxes
    // (file dialogs are left out).
    static QStringList Click(QAbstractButton* button, std::initializer_list<TDialogs::Button> answers = {})
    {
        const auto before = TDialogs::ShownForTesting().size();
        for (TDialogs::Button answer : answers)
            TDialogs::QueueAnswer(answer);
        QTest::mouseClick(button, Qt::LeftButton);
        QStringList texts;
        const auto& shown = TDialogs::ShownForTesting();
        for (auto i = before; i < shown.size(); ++i)
            if (shown[i].kind == QLatin1String("message"))
                texts << shown[i].text;
        return texts;
    }
};

constexpr TDialogs::Button Ok = TDialogs::Button::Ok;
constexpr TDialogs::Button Yes = TDialogs::Button::Yes;
constexpr TDialogs::Button No = TDialogs::Button::No;
