/*
 * Makes peer text printable one code point at a time, escaping backslashes, line breaks, tabs and
 * invisible or unassigned code points, and cuts it after maxLength code points.
 */
#include "kavrin_devices/PeerText.h"

namespace Kavrin_Devices_TLB {

QString PeerText(const QString& text, int maxLength)
{
    QString shown;
    int characters = 0;
    qsizetype i = 0;
    // characters counts code points and i counts UTF-16 units. A maxLength of 0 or less shows
    // nothing and reports the whole text as cut.
    for (; i < text.size() && characters < maxLength; ++characters) {
        const char32_t code =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                : char32_t(text.at(i).unicode());
        const qsizetype units = code > 0xFFFF ? 2 : 1;
        const QChar::Category category = QChar::category(code);
        if (code == '\\')
            shown += QLatin1String("\\\\");
        else if (code == '\n')
            shown += QLatin1String("\\n");
        else if (code == '\r')
            shown += QLatin1String("\\r");
        else if (code == '\t')
            shown += QLatin1String("\\t");
        else if (code < 0x100 && category == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(uint(code), 2, 16, QLatin1Char('0'));
        else if (category == QChar::Other_Control || category == QChar::Other_Format ||
                 category == QChar::Other_Surrogate || category == QChar::Separator_Line ||
                 category == QChar::Separator_Paragraph || category == QChar::Other_NotAssigned)
            shown += QStringLiteral("\\u%1").arg(uint(code), 4, 16, QLatin1Char('0'));
        else
            shown += text.mid(i, units);
        i += units;
    }
    // The remainder is counted in UTF-16 units. With maxLength 1, a text of two emoji stops at i =
    // 2 and reports 2 more.
    if (i < text.size())
        shown += QStringLiteral("… (%1 more characters)").arg(text.size() - i);
    return shown;
}

} // namespace Kavrin_Devices_TLB
