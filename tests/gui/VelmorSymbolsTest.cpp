// The symbols' pixmaps: one pixmap for one symbol, size, colour and scale, so that icons made of
// them again and again (a button set again each chat turn) add nothing to Qt's pixmap cache, and
// a bounded table of them.
#include <gtest/gtest.h>

#include <QIcon>
#include <QPixmapCache>
#include <QToolButton>

#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {
namespace {

TEST(VelmorSymbols, OneSymbolSizeColourAndScaleIsOnePixmap) {
    const QColor ink(0xEC, 0xE6, 0xDC);
    const QPixmap first = VelmorSymbols::pixmap(QStringLiteral("arrow.up"), 15, ink, 2.0);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(30, 30));
    EXPECT_EQ(VelmorSymbols::pixmap(QStringLiteral("arrow.up"), 15, ink, 2.0).cacheKey(), first.cacheKey());
    const struct {
        const char* what;
        QString name;
        int size;
        QColor color;
        qreal dpr;
    } others[] = {
        {"another symbol", QStringLiteral("mic"), 15, ink, 2.0},
        {"another size", QStringLiteral("arrow.up"), 14, ink, 2.0},
        {"another colour", QStringLiteral("arrow.up"), 15, QColor(0xEC, 0xE6, 0xDD), 2.0},
        {"the same colour less opaque", QStringLiteral("arrow.up"), 15, QColor(0xEC, 0xE6, 0xDC, 200), 2.0},
        {"another scale", QStringLiteral("arrow.up"), 15, ink, 1.0},
    };
    for (const auto& o : others)
        EXPECT_NE(VelmorSymbols::pixmap(o.name, o.size, o.color, o.dpr).cacheKey(), first.cacheKey())
            << o.what;
}

TEST(VelmorSymbols, AButtonGivenItsIconAgainAndAgainAddsNothingToQtsPixmapCache) {
    QToolButton button;
    button.setIconSize(QSize(15, 15));
    button.resize(40, 40);
    // Drawn at half the pixmap's scale, as the composer's buttons are on a screen of scale 1: the
    // icon is scaled into Qt's cache under its pixmap's key. The cache counts an icon this small as
    // one of its kilobytes and tells its use in units of 1024 of those: a fault shows only after
    // some thousand icons, a few chat turns' worth each.
    auto turn = [&](int n) {
        const QColor ink = n % 2 ? QColor(0xEC, 0xE6, 0xDC) : QColor(0x4E, 0x4A, 0x43);
        button.setIcon(QIcon(VelmorSymbols::pixmap(QStringLiteral("arrow.up"), 15, ink, 2.0)));
        (void)button.grab();
    };
    for (int n = 0; n < 4; ++n) turn(n);
    const int settled = QPixmapCache::totalUsed();
    for (int n = 4; n < 3000; ++n) turn(n);
    EXPECT_EQ(QPixmapCache::totalUsed(), settled);
}

TEST(VelmorSymbols, TheTableOfDrawnPixmapsStaysBounded) {
    for (int i = 0; i < 3 * static_cast<int>(VelmorSymbols::kKeptPixmaps); ++i) {
        VelmorSymbols::pixmap(QStringLiteral("plus"), 12, QColor::fromRgb(static_cast<QRgb>(0xFF000000u + i)),
                              1.0);
        ASSERT_LE(VelmorSymbols::keptPixmaps(), VelmorSymbols::kKeptPixmaps) << i;
    }
    // What was drawn last is still drawn once.
    const QColor last = QColor::fromRgb(static_cast<QRgb>(0xFF000000u + 3 * VelmorSymbols::kKeptPixmaps - 1));
    EXPECT_EQ(VelmorSymbols::pixmap(QStringLiteral("plus"), 12, last, 1.0).cacheKey(),
              VelmorSymbols::pixmap(QStringLiteral("plus"), 12, last, 1.0).cacheKey());
}

}  // namespace
}  // namespace velmor
