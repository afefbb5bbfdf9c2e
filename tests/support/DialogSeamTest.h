#pragma once
// Fixture of every test that drives a window: the dialog seam in test mode, so a box nobody queued
// an answer for fails the test instead of waiting for a click, and an answer queued but never asked
// for fails it too.

#include "controls/Dialogs.h"

#include <gtest/gtest.h>

class DialogSeamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TDialogs::SetTestMode(true);
        TDialogs::ClearForTesting();
    }

    void TearDown() override
    {
        EXPECT_TRUE(TDialogs::AllAnswersUsed()) << "a queued answer was not asked for";
        TDialogs::ClearForTesting();
    }
};
