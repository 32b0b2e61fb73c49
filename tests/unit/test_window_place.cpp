#include "core/WindowPlace.h"

#include <gtest/gtest.h>

namespace
{

const QSize kMinimum(512, 488);
const QRect kLeft(0, 0, 1920, 1050);     // a screen's work area, less its panel
const QRect kRight(1920, 0, 1280, 1024); // a second screen beside it

struct PlaceCase {
    const char *name;
    QRect saved;
    QList<QRect> screens;
    std::optional<QRect> restored;
};

class RestoredPlace : public testing::TestWithParam<PlaceCase>
{
};

TEST_P(RestoredPlace, ComesBackOnAScreenOrNotAtAll)
{
    const PlaceCase &c = GetParam();
    EXPECT_EQ(fnRestoredPlace(c.saved, c.screens, kMinimum), c.restored) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoredPlace,
    testing::Values(PlaceCase{"as saved", QRect(100, 80, 700, 600), {kLeft}, QRect(100, 80, 700, 600)},
                    PlaceCase{
                        "on the second screen", QRect(2100, 50, 800, 700), {kLeft, kRight}, QRect(2100, 50, 800, 700)},
                    // The screen it was on is gone.
                    PlaceCase{"second screen gone", QRect(2100, 50, 800, 700), {kLeft}, std::nullopt},
                    PlaceCase{"far off", QRect(5000, 5000, 600, 500), {kLeft, kRight}, std::nullopt},
                    PlaceCase{"above every screen", QRect(100, -700, 600, 500), {kLeft}, std::nullopt},
                    // A corner left on the screen is too little to take hold of.
                    PlaceCase{"a corner showing", QRect(1880, 1020, 600, 500), {kLeft}, std::nullopt},
                    // Enough of it shows: moved to lie whole on that screen.
                    PlaceCase{"its top above the screen", QRect(100, -300, 600, 500), {kLeft}, QRect(100, 0, 600, 500)},
                    PlaceCase{"half off the edge", QRect(1600, 100, 600, 500), {kLeft}, QRect(1320, 100, 600, 500)},
                    PlaceCase{"larger than its screen", QRect(10, 10, 2500, 1400), {kLeft}, QRect(0, 0, 1920, 1050)},
                    PlaceCase{"below the minimum", QRect(50, 50, 100, 100), {kLeft}, QRect(50, 50, 512, 488)},
                    PlaceCase{"never saved", QRect(0, 0, 0, 0), {kLeft}, std::nullopt},
                    PlaceCase{"negative size", QRect(100, 100, -5, 400), {kLeft}, std::nullopt},
                    PlaceCase{"no screens", QRect(100, 80, 700, 600), {}, std::nullopt}));

TEST(CentredOn, CentresOnTheOwnerAndStaysOnTheScreen)
{
    const QRect screen(0, 0, 1280, 800);
    // Centred on the owner.
    EXPECT_EQ(fnCentredOn(QRect(100, 100, 600, 500), QSize(300, 200), screen), QRect(250, 250, 300, 200));
    // An owner near the edge: as near its centre as the screen lets.
    EXPECT_EQ(fnCentredOn(QRect(900, 500, 520, 520), QSize(900, 700), screen), QRect(380, 100, 900, 700));
    EXPECT_EQ(fnCentredOn(QRect(-300, -200, 520, 520), QSize(400, 300), screen), QRect(0, 0, 400, 300));
    // Larger than the screen: shrunk to it.
    EXPECT_EQ(fnCentredOn(QRect(0, 0, 520, 520), QSize(1500, 900), screen), screen);
    // On a second screen, in its own coordinates.
    EXPECT_EQ(fnCentredOn(QRect(1400, 100, 520, 520), QSize(300, 200), QRect(1280, 0, 1024, 768)),
              QRect(1510, 260, 300, 200));
}

} // namespace
