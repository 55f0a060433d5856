// The app-wide palette: every text colour a widget nobody styled draws with is readable on the
// ground it is drawn on.
#include "Velmor/ui/VelmorAppTheme.h"

#include <gtest/gtest.h>

#include <QColor>

namespace velmor {
namespace {

TEST(VelmorAppTheme, EveryTextRoleKeepsFourAndAHalfToOneOnItsGround) {
    const QPalette p = VelmorAppTheme::palette();
    const struct {
        QPalette::ColorRole text, ground;
    } pairs[] = {
        {QPalette::WindowText, QPalette::Window},         {QPalette::Text, QPalette::Base},
        {QPalette::Text, QPalette::AlternateBase},        {QPalette::PlaceholderText, QPalette::Base},
        {QPalette::ButtonText, QPalette::Button},         {QPalette::ToolTipText, QPalette::ToolTipBase},
        {QPalette::HighlightedText, QPalette::Highlight}, {QPalette::Link, QPalette::Base},
        {QPalette::BrightText, QPalette::Window},
    };
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        for (const auto& pair : pairs) {
            const double ratio =
                VelmorAppTheme::contrast(p.color(group, pair.text), p.color(group, pair.ground));
            EXPECT_GE(ratio, 4.5) << "roles " << pair.text << " on " << pair.ground << " in group " << group;
        }
    }
    // Greyed text still reads on the page, if not at full strength.
    EXPECT_GE(VelmorAppTheme::contrast(p.color(QPalette::Disabled, QPalette::WindowText),
                                       p.color(QPalette::Disabled, QPalette::Window)),
              4.5);
}

TEST(VelmorAppTheme, ContrastIsTheRatioOfRelativeLuminances) {
    EXPECT_NEAR(VelmorAppTheme::contrast(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(VelmorAppTheme::contrast(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(VelmorAppTheme::contrast(QColor("#777777"), Qt::white), 4.48, 0.01);
}

}  // namespace
}  // namespace velmor
