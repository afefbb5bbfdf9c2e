#pragma once
// The pictures of the main window's top band, drawn in code so the program carries no image
// files: the glyphs of the clock, transfer and close buttons and the two logos of the Orvelo
// edition.

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class TBandGlyphs
{
public:
    static QPixmap Clock();
    static QPixmap Transfer();
    static QPixmap Close();
    // A rounded plate in the colour with the title on it and the subtitle below.
    static QPixmap Logo(const QString& title, const QString& subtitle, const QColor& colour);
    // The subtitle's font: 12 pixels, smaller where the installed font would run the text past
    // the logo's edges (a Tahoma stand-in is often wider than Tahoma).
    static QFont SubtitleFont(const QString& subtitle);
    static constexpr int LogoWidth = 150;
    static constexpr int SubtitleMargin = 4;
};
