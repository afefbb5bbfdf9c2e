// The window's words for the reasons: every kind has its own, with its values filled in.
#include "app/ReasonTexts.h"

#include <gtest/gtest.h>

namespace {

TEST(ReasonTextsTest, EveryKindHasTurkishWordsWithItsValuesFilledIn)
{
    const QString fallback = TReasonTexts::Text({TReasonKind::Other, {}}, QString());
    for (int k = int(TReasonKind::Other) + 1; k <= int(TReasonKind::WeakPassword); ++k) {
        const TReaderReason reason{TReasonKind(k), {"41", "/srv/bordro", "2013"}};
        // Only as many values as the wording asks for: the others would be reported as missing.
        TReaderReason fitted = reason;
        const QString bare = TReasonTexts::Text({TReasonKind(k), {}}, QString());
        fitted.args = reason.args.mid(0, int(bare.count(QLatin1Char('%'))));
        const QString text = TReasonTexts::Text(fitted, QStringLiteral("english detail"));
        EXPECT_NE(bare, fallback) << "kind " << k << " has no words of its own";
        EXPECT_FALSE(text.contains(QLatin1Char('%'))) << k << ": " << text.toStdString();
        for (const QString& value : fitted.args)
            EXPECT_TRUE(text.contains(value)) << k << ": " << text.toStdString();
    }
    // What has no words of its own keeps the English text as its detail.
    EXPECT_TRUE(
        TReasonTexts::Text({}, QStringLiteral("disk quota exceeded")).contains("disk quota exceeded"));
}

} // namespace
