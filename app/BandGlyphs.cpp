/*
 * Paints each picture of the top band into a fresh transparent pixmap with antialiasing, so every
 * call returns a new image and nothing is kept between calls. The three button glyphs are 40 by 40
 * pixels. Logo draws a coloured plate with the title on it and leaves the subtitle's size to
 * SubtitleFont, which measures the text with whatever font is installed.
 */
#include "app/BandGlyphs.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

QPixmap TBandGlyphs::Clock()
{
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 70, 140), 3));
    p.setBrush(Qt::white);
    // The circle is inset by 3 pixels so that a 3-pixel pen stays inside the 40-pixel square.
    p.drawEllipse(QRectF(3, 3, 34, 34));
    p.setPen(QPen(QColor(0, 70, 140), 3, Qt::SolidLine, Qt::RoundCap));
    // Both hands start at the centre (20,20): one points straight up, the other to the lower
    // right.
    p.drawLine(QPointF(20, 20), QPointF(20, 9));
    p.drawLine(QPointF(20, 20), QPointF(28, 24));
    return pixmap;
}

QPixmap TBandGlyphs::Transfer()
{
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 100, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // These three lines draw an open tray. The arrow below points down into it, with its tip at
    // (20,29).
    p.drawLine(QPointF(6, 26), QPointF(6, 35));
    p.drawLine(QPointF(6, 35), QPointF(34, 35));
    p.drawLine(QPointF(34, 35), QPointF(34, 26));
    QPainterPath arrow;
    arrow.moveTo(20, 29);
    arrow.lineTo(11, 18);
    arrow.lineTo(16, 18);
    arrow.lineTo(16, 4);
    arrow.lineTo(24, 4);
    arrow.lineTo(24, 18);
    arrow.lineTo(29, 18);
    arrow.closeSubpath();
    p.setBrush(QColor(0, 140, 0));
    p.drawPath(arrow);
    return pixmap;
}

QPixmap TBandGlyphs::Close()
{
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(170, 0, 0), 4, Qt::SolidLine, Qt::RoundCap));
    // The angles are in sixteenths of a degree. The arc starts at 120° and spans 300°, ending at
    // 60°, which leaves a 60° gap centred on the top; the vertical line passes through that gap.
    p.drawArc(QRectF(6, 7, 28, 28), 120 * 16, 300 * 16);
    p.drawLine(QPointF(20, 3), QPointF(20, 20));
    return pixmap;
}

QPixmap TBandGlyphs::Logo(const QString& title, const QString& subtitle, const QColor& colour)
{
    QPixmap pixmap(LogoWidth, 110);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The 130-pixel plate at x 10 is centred in the 150-pixel logo. The title is centred on the
    // plate, and the subtitle sits in the 20-pixel row at y 80.
    p.drawRoundedRect(QRectF(10, 14, 130, 60), 10, 10);
    QFont big("Tahoma");
    big.setPixelSize(24);
    big.setBold(true);
    p.setFont(big);
    p.setPen(Qt::white);
    p.drawText(QRectF(10, 14, 130, 60), Qt::AlignCenter, title);
    p.setFont(SubtitleFont(subtitle));
    p.setPen(QColor(40, 40, 40));
    p.drawText(QRectF(0, 80, LogoWidth, 20), Qt::AlignCenter, subtitle);
    return pixmap;
}

QFont TBandGlyphs::SubtitleFont(const QString& subtitle)
{
    QFont font("Tahoma");
    // Tries 12 down to 7 pixels and stops at the first size whose text fits within 150 − 2×4 = 142
    // pixels. If no size fits, the font stays at 7.
    for (int size = 12; size > 6; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(subtitle) <= LogoWidth - 2 * SubtitleMargin)
            break;
    }
    return font;
}
