/*
 * Checks the two texts shown for a picture: the source hint, which is an address with an optional
 * size, and the numbered caption.
 */
#include "core/PictureCaption.h"

#include <gtest/gtest.h>

struct HintCase {
    const char *address;
    QSize size;
    const char *hint;
};

class SourceHints : public testing::TestWithParam<HintCase>
{
};

TEST_P(SourceHints, TheSizeGoesBesideTheAddressWhenTheResultsSaidIt)
{
    const HintCase &c = GetParam();
    EXPECT_EQ(fnSourceHint(QString::fromUtf8(c.address), c.size), QString::fromUtf8(c.hint));
}

// The size is added only if both sides are positive; QSize() has sides of -1. An empty address
// gives an empty hint even with a size. Escapes matter because QString::arg would take "%20" or
// "%2" for a place marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceHints,
    testing::Values(HintCase{"https://src.example/a.jpg", QSize(1920, 1080), "https://src.example/a.jpg   1920 × 1080"},
                    // Escapes in the address stay as they are.
                    HintCase{"https://src.example/%201%2.jpg", QSize(4, 3), "https://src.example/%201%2.jpg   4 × 3"},
                    HintCase{"https://src.example/a.jpg", QSize(), "https://src.example/a.jpg"},
                    HintCase{"https://src.example/a.jpg", QSize(1920, 0), "https://src.example/a.jpg"},
                    HintCase{"", QSize(1920, 1080), ""}));

TEST(PictureCaption, KeepsTheThumbnailsHeightThenWidth)
{
    EXPECT_EQ(fnPictureCaption(7, 60, 80), QStringLiteral("(7) 60 х 80"));
}
