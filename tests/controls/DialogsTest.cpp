// The dialog seam in test mode, and the folder chooser that asks through it.
#include "controls/Dialogs.h"
#include "controls/DirectoryEdit.h"
#include "tests/support/DialogSeamTest.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using DialogsTest = DialogSeamTest;

// Each call takes the next queued answer in the order queued, so the two Messages get No then Yes,
// Info takes Ok, OpenFile gets "/srv/a.csv" and ChooseFolder gets the empty name.
TEST_F(DialogsTest, AnswersComeInOrderAndShownTextsAreRecorded)
{
    TDialogs::QueueAnswer(TDialogs::Button::No);
    TDialogs::QueueAnswer(TDialogs::Button::Yes);
    TDialogs::QueueAnswer(TDialogs::Button::Ok);
    TDialogs::QueueFileName("/srv/a.csv");
    // An empty name is handed back as is, the way a cancelled chooser answers.
    TDialogs::QueueFileName("");
    EXPECT_EQ(TDialogs::Message(nullptr, TDialogs::Icon::Question, "Soru", "Emin misiniz?",
                                TDialogs::Buttons::YesNo),
              TDialogs::Button::No);
    EXPECT_EQ(
        TDialogs::Message(nullptr, TDialogs::Icon::Warning, "Uyarı", "Devam?", TDialogs::Buttons::YesNo),
        TDialogs::Button::Yes);
    // Info is given no icon, yet its record carries the Information icon.
    TDialogs::Info(nullptr, "Success");
    EXPECT_EQ(TDialogs::OpenFile(nullptr, "/srv", "*.csv"), "/srv/a.csv");
    EXPECT_EQ(TDialogs::ChooseFolder(nullptr, "/home"), "");
    // Message boxes and file choosers alike add one record each, so five calls leave five; a
    // chooser's record keeps its start folder in folder and its filter in text.
    const auto& shown = TDialogs::ShownForTesting();
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown[0].caption, "Soru");
    EXPECT_EQ(shown[0].icon, TDialogs::Icon::Question);
    EXPECT_EQ(shown[1].text, "Devam?");
    EXPECT_EQ(shown[2].text, "Success");
    EXPECT_EQ(shown[2].icon, TDialogs::Icon::Information);
    EXPECT_EQ(shown[3].kind, "open");
    EXPECT_EQ(shown[3].folder, "/srv");
    EXPECT_EQ(shown[3].text, "*.csv");
    EXPECT_EQ(shown[4].kind, "folder");
}

using DialogsDeathTest = DialogsTest;

TEST_F(DialogsDeathTest, BoxWithNothingQueuedFailsInsteadOfWaiting)
{
    // The threadsafe style runs each death statement in a freshly started copy of the test binary
    // rather than in a plain fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        TDialogs::Message(nullptr, TDialogs::Icon::Question, "Soru", "Metin", TDialogs::Buttons::YesNo),
        "no queued answer.*Soru");
    EXPECT_DEATH(TDialogs::ChooseFolder(nullptr, "/"), "no queued answer");
    TDialogs::QueueAnswer(TDialogs::Button::Yes);
    // A Yes is queued, but Info cannot take it, so it dies with a different message than when
    // nothing is queued.
    EXPECT_DEATH(TDialogs::Info(nullptr, "Bilgi"), "does not fit");
    // The death statements ran in child processes, so the Yes queued above is still waiting here
    // and must be dropped.
    TDialogs::ClearForTesting();
}

// One chooser click: the edit's initial folder and text, the name the chooser returns, and the
// start folder and edit text expected afterwards.
struct BrowseCase
{
    const char* initialDir;
    const char* text;
    const char* chosen;
    const char* expectedStart;
    const char* expectedText;
};

TEST_F(DialogsTest, FolderChooserEndsTheChosenFolderWithADelimiter)
{
    // With an initial folder set, the chooser starts there and "/srv/yeni" comes back as
    // "/srv/yeni/"; with none, it starts at the text "/opt/x/"; an empty answer leaves the text
    // unchanged.
    const BrowseCase cases[] = {
        {"/srv/veri/", "/srv/veri/", "/srv/yeni", "/srv/veri/", "/srv/yeni/"},
        {"", "/opt/x/", "/opt/y/", "/opt/x/", "/opt/y/"},
        {"/srv/veri/", "/srv/veri/", "", "/srv/veri/", "/srv/veri/"},
    };
    for (const BrowseCase& c : cases) {
        // Clearing first leaves only this click's chooser in the records, so the size check sees
        // exactly one.
        TDialogs::ClearForTesting();
        TDirectoryEdit edit;
        edit.SetInitialDir(c.initialDir);
        edit.SetText(c.text);
        TDialogs::QueueFileName(c.chosen);
        QTest::mouseClick(edit.BrowseButton(), Qt::LeftButton);
        ASSERT_EQ(TDialogs::ShownForTesting().size(), 1);
        EXPECT_EQ(TDialogs::ShownForTesting()[0].folder, c.expectedStart) << c.chosen;
        EXPECT_EQ(edit.Text(), c.expectedText) << c.chosen;
    }
}

} // namespace
