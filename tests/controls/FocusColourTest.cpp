// The focus-colour controls on real focus changes, and the numeric edit's own behaviour.
#include "controls/RxCalcEdit.h"
#include "controls/kvoComboBox.h"
#include "controls/kvoEdit.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The colour a control shows while it has focus, and the one it shows otherwise.
const QColor kLightBlue(198, 226, 255);
const QColor kWhite(255, 255, 255);

// A shown, active window with the control under test and a plain edit to move the focus to.
template <class Control> class FocusColourTest : public ::testing::Test
{
protected:
    // The control and the plain edit are children of the window, which deletes them when the
    // fixture is destroyed.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&m_window);
        m_control = new Control(&m_window);
        m_other = new QLineEdit(&m_window);
        layout->addWidget(m_control);
        layout->addWidget(m_other);
        // The colour is read before the first show, so the test can check a control's colour
        // before any focus event has reached it.
        m_colourBeforeShown = m_control->Color();
        m_window.show();
        // Focus only moves within an active window, so every later focus change depends on this
        // wait succeeding.
        m_window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    }

    void Focus(QWidget* widget)
    {
        // Focus events arrive asynchronously, so the call waits up to 2000 ms for hasFocus instead
        // of checking at once.
        widget->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([widget] { return widget->hasFocus(); }, 2000));
    }

    QWidget m_window;
    QColor m_colourBeforeShown;
    Control* m_control = nullptr;
    QLineEdit* m_other = nullptr;
};

using ControlTypes = ::testing::Types<TkvoEdit, TkvoComboBox, kvoTRxCalcEdit>;
TYPED_TEST_SUITE(FocusColourTest, ControlTypes);

TYPED_TEST(FocusColourTest, WhiteUntilFocusedThenFollowsTheFocus)
{
    TypeParam& control = *this->m_control;
    EXPECT_EQ(this->m_colourBeforeShown, kWhite);
    EXPECT_EQ(control.ColorOnEnter(), kLightBlue);
    EXPECT_EQ(control.ColorOnExit(), kWhite);
    this->Focus(&control);
    EXPECT_EQ(control.Color(), kLightBlue);
    this->Focus(this->m_other);
    EXPECT_EQ(control.Color(), kWhite);
    this->Focus(&control);
    EXPECT_EQ(control.Color(), kLightBlue);
}

// The setters only change the stored colours; the colour already shown stays light blue until the
// next focus change applies green on leaving and yellow on entering.
TYPED_TEST(FocusColourTest, SetterShowsOnlyAtTheNextFocusChange)
{
    TypeParam& control = *this->m_control;
    this->Focus(&control);
    control.SetColorOnEnter(Qt::yellow);
    control.SetColorOnExit(Qt::green);
    EXPECT_EQ(control.Color(), kLightBlue);
    this->Focus(this->m_other);
    EXPECT_EQ(control.Color(), QColor(Qt::green));
    this->Focus(&control);
    EXPECT_EQ(control.Color(), QColor(Qt::yellow));
}

// ColorChanged fires when a stored colour actually changes, not when the shown one does: setting
// the defaults again sends nothing, red for enter and then for exit gives one signal each, and
// repeating red gives none.
TYPED_TEST(FocusColourTest, OnlyARealChangeIsNotified)
{
    TypeParam& control = *this->m_control;
    QSignalSpy spy(&control, &TypeParam::ColorChanged);
    control.SetColorOnEnter(kLightBlue);
    control.SetColorOnExit(kWhite);
    EXPECT_EQ(spy.count(), 0);
    control.SetColorOnEnter(Qt::red);
    EXPECT_EQ(spy.count(), 1);
    control.SetColorOnExit(Qt::red);
    EXPECT_EQ(spy.count(), 2);
    control.SetColorOnExit(Qt::red);
    EXPECT_EQ(spy.count(), 2);
}

// The edits tell their leaving through editingFinished, which the base control sends.
template <class Control> using LeavingTest = FocusColourTest<Control>;
using LineEditTypes = ::testing::Types<TkvoEdit, kvoTRxCalcEdit>;
TYPED_TEST_SUITE(LeavingTest, LineEditTypes);

// The handler reads the colour at the moment editingFinished fires, so seeing white means the exit
// colour was applied before the signal went out.
TYPED_TEST(LeavingTest, LeavingHandlersAlreadySeeTheExitColour)
{
    TypeParam& control = *this->m_control;
    QColor seen;
    QObject::connect(&control, &QLineEdit::editingFinished, [&] { seen = control.Color(); });
    this->Focus(&control);
    QTest::keyClicks(&control, "5"); // the signal comes on leaving only after an edit
    this->Focus(this->m_other);
    EXPECT_EQ(seen, kWhite);
}

// The pixel is taken 6 pixels in from the right edge at half height, inside the frame and away
// from the text, which starts at the left.
TEST(FocusColourScreenTest, TheEditIsPaintedInTheFocusColour)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new TkvoEdit(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(edit);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QPoint inside(edit->width() - 6, edit->height() / 2);
    // The focus goes to the other edit first, so the first grab shows the edit unfocused.
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([other] { return other->hasFocus(); }));
    EXPECT_EQ(edit->grab().toImage().pixelColor(inside), kWhite);
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->hasFocus(); }));
    EXPECT_EQ(edit->grab().toImage().pixelColor(inside), kLightBlue);
}

// --- Numeric edit ---------------------------------------------------------------------------------

struct TypedCase
{
    const char* typed;
    const char* shownAfterLeaving;
    int value;
};

// Digits and a leading minus are kept and other keys are dropped: "12a3" becomes 123 and "1.5"
// becomes 15; an empty or lone "-" text counts as 0, and on leaving the text is rewritten without
// leading zeros, so "007" reads "7".
TEST(CalcEditTest, TakesWholeNumbersAndShowsThemInFormatZero)
{
    const TypedCase cases[] = {
        {"007", "7", 7},     {"", "0", 0},         {"-", "0", 0},
        {"-42", "-42", -42}, {"12a3", "123", 123}, {"1.5", "15", 15},
    };
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new kvoTRxCalcEdit(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(edit);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const TypedCase& c : cases) {
        edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->hasFocus(); }));
        // The text from the previous case is removed before typing, so the cases do not run
        // together.
        edit->clear();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->Value(), c.value) << c.typed;
        other->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([other] { return other->hasFocus(); }));
        EXPECT_EQ(edit->text(), c.shownAfterLeaving) << c.typed;
    }
}

TEST(CalcEditTest, CalculatorHandsItsResultBack)
{
    kvoTRxCalcEdit edit;
    edit.SetValue(100);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    edit.ShowCalculator();
    // Only visible buttons count, so a hidden button with the same text is never the one clicked.
    auto key = [&edit](const QString& text) {
        for (QToolButton* button : edit.findChildren<QToolButton*>())
            if (button->text() == text && button->isVisible())
                return button;
        return static_cast<QToolButton*>(nullptr);
    };
    // The calculator must be showing its OK button before any key is pressed.
    ASSERT_NE(key("OK"), nullptr);
    for (const char* press : {"C", "1", "2", "*", "3", "-", "6", "/", "0", "OK"})
        QTest::mouseClick(key(press), Qt::LeftButton);
    // 12 * 3 - 6 = 30; a division by zero leaves the running result as it was.
    EXPECT_EQ(edit.Value(), 30);
    EXPECT_EQ(edit.text(), "30");
}

} // namespace
