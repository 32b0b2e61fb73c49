/*
 * Checks how pictures found by several services are recognised as one: a hash of the grey picture,
 * a comparison of shapes and of tints, and the groups built upon these. Synthetic grids are hashed
 * to see how far scaling, framing and negation move the hash; the group tests skip that step and
 * pass in hashes of their own, so that the distance is known to the bit. Adding a picture returns
 * the index of its group. A known address joins a group at once, otherwise hash, shape and tint
 * must all agree.
 */
#include "core/PictureLook.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// A smooth pattern with detail at a few scales, the same at any size.
TGreyGrid fnPattern(int width, int height, int seed = 0)
{
    TGreyGrid grid{width, height, QByteArray(qsizetype(width) * height, 0)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Positions are fractions of the sides, so a grid of another size samples the same
            // pattern. The seed changes its waves and so makes a different picture.
            const double u = double(x) / width;
            const double v = double(y) / height;
            const double value = 128 + 60 * std::sin(6.3 * u * (2 + seed)) * std::cos(4.1 * v) +
                                 50 * std::cos(9.7 * (u + v) + seed) + 15 * std::sin(23 * u * v);
            // The waves add up to at most 125 around 128, so the values stay within 3 to 253 and
            // the clamp is a guard for changed factors. Values above 127 turn negative in a char;
            // readers must go through uchar.
            grid.pixels[qsizetype(y) * width + x] = char(std::clamp(int(value), 0, 255));
        }
    return grid;
}

// Starts from a grid filled with the frame's colour and copies the picture into it, shifted by the
// frame on both axes. A frame of 3 turns 160 x 120 into 166 x 126.
TGreyGrid fnFramed(const TGreyGrid &grid, int frame, char colour)
{
    TGreyGrid framed{grid.width + 2 * frame, grid.height + 2 * frame,
                     QByteArray(qsizetype(grid.width + 2 * frame) * (grid.height + 2 * frame), colour)};
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x)
            framed.pixels[qsizetype(y + frame) * framed.width + x + frame] = grid.pixels[qsizetype(y) * grid.width + x];
    return framed;
}

// The tint stays zero, so hash and size alone tell two of these looks apart.
TPictureLook fnLook(quint64 hash, int width, int height)
{
    return {hash, QSize(width, height), {}};
}

} // namespace

TEST(PictureHash, SamePictureInOtherSizesAndFramesHashesAlike)
{
    const quint64 hash = fnPictureHash(fnPattern(160, 120));
    // The same grid made again must give the same hash to the bit; the other sizes and frames
    // below may differ in up to 4 bits.
    EXPECT_EQ(fnPictureHash(fnPattern(160, 120)), hash);
    EXPECT_LE(fnHashDistance(fnPictureHash(fnPattern(80, 60)), hash), 4);
    EXPECT_LE(fnHashDistance(fnPictureHash(fnPattern(320, 240)), hash), 4);
    // A thin white or black frame, as some sites add, must hardly move the hash.
    EXPECT_LE(fnHashDistance(fnPictureHash(fnFramed(fnPattern(160, 120), 3, char(255))), hash), 4);
    EXPECT_LE(fnHashDistance(fnPictureHash(fnFramed(fnPattern(160, 120), 2, 0)), hash), 4);
    // Another pattern, and the negative of this one, are far.
    EXPECT_GT(fnHashDistance(fnPictureHash(fnPattern(160, 120, 3)), hash), 2 * kLookDistance);
    // The negative has the same edges and shapes with light and dark exchanged, so the hash has to
    // depend on which side is brighter.
    TGreyGrid negative = fnPattern(160, 120);
    for (auto &pixel : negative.pixels)
        pixel = char(255 - uchar(pixel));
    EXPECT_GT(fnHashDistance(fnPictureHash(negative), hash), 2 * kLookDistance);
}

TEST(PictureHash, DegenerateGridsAreSafe)
{
    EXPECT_EQ(fnPictureHash({}), 0u);
    EXPECT_EQ(fnPictureHash({10, 10, QByteArray(99, 0)}), 0u); // fewer bytes than pixels
    // A single pixel, a line and a flat grid give a hash and read nothing outside.
    fnPictureHash({1, 1, QByteArray(1, char(200))});
    // No value is expected of these calls: they exercise sides of one pixel and grids without any
    // contrast, where a scaling step could divide by zero or read past a row.
    fnPictureHash({300, 1, QByteArray(300, char(20))});
    fnPictureHash({1, 300, QByteArray(300, char(20))});
    fnPictureHash({2, 2, QByteArray(4, char(255))});
}

TEST(PictureHash, SameShapeAllowsACropOfATenthNotAnotherShape)
{
    struct TCase {
        QSize a, b;
        bool same;
    };
    // The ratios of the sides are compared, not the sizes. 400 x 300 is 1.33; 360 x 300 is 1.2,
    // nine tenths of it, and passes, while 330 x 300 is 1.1, about 0.83 of it, and fails. A size
    // with an empty side matches nothing, not even itself.
    const TCase cases[] = {
        {{400, 300}, {200, 150}, true},  {{400, 300}, {360, 300}, true},  {{400, 300}, {400, 270}, true},
        {{400, 300}, {300, 300}, false}, {{300, 400}, {400, 300}, false}, {{400, 300}, {330, 300}, false},
        {{400, 300}, {}, false},         {{0, 300}, {0, 300}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fnSameShape(c.a, c.b), c.same)
            << c.a.width() << "x" << c.a.height() << " " << c.b.width() << "x" << c.b.height();
        // The order of the two must not matter, as either picture may arrive first.
        EXPECT_EQ(fnSameShape(c.b, c.a), c.same);
    }
}

TEST(PictureHash, TintDifferenceIsTheWorstQuarter)
{
    TPictureTint a{};
    TPictureTint b{};
    // Values 2 and 3 lie in one quarter and add up without their signs: 5 + 7 = 12. Value 6
    // belongs to another quarter with 3, and the larger sum counts, not the total of 15. Once
    // value 7 is set, that quarter has 3 + 127 = 130 and becomes the worst.
    b[2] = 5;
    b[3] = -7;
    b[6] = 3;
    EXPECT_EQ(fnTintDifference(a, b), 12);
    EXPECT_EQ(fnTintDifference(b, a), 12);
    b[7] = -127;
    EXPECT_EQ(fnTintDifference(a, b), 130);
}

TEST(PictureGroups, AlikeLooksJoinOneGroupOtherShapesAndLooksDoNot)
{
    TPictureGroups groups;
    // The hashes below are made by flipping known bits of this one, so 0xfff is exactly 12 bits
    // away, the furthest that still joins.
    const quint64 hash = 0x0123456789abcdefULL;
    EXPECT_EQ(groups.add(10, fnLook(hash, 200, 150), {"a", {}, 0}), 0);
    EXPECT_EQ(groups.add(11, fnLook(hash ^ 0xfff, 400, 300), {"b", {}, 1}), 0);     // 12 bits apart
    EXPECT_EQ(groups.add(12, fnLook(hash ^ 0x1fff000, 200, 150), {"c", {}, 1}), 1); // 13 bits from both
    EXPECT_EQ(groups.add(13, fnLook(hash, 150, 150), {"d", {}, 0}), 2);             // square
    TPictureLook tinted = fnLook(hash, 200, 150);
    // One step past the allowed tint: hash and shape equal the first picture's, and still it gets
    // a group of its own.
    tinted.tint[0] = kTintDifference + 1;
    EXPECT_EQ(groups.add(14, tinted, {"e", {}, 0}), 3);
    EXPECT_EQ(groups.size(), 4);
    // Members are the numbers passed to add, in the order of adding; a service is listed by its
    // index.
    EXPECT_EQ(groups[0].members, (std::vector<int>{10, 11}));
    EXPECT_EQ(groups[0].services, (std::vector<int>{0, 1}));
    EXPECT_EQ(groups[0].copies(), 2);
}

TEST(PictureGroups, TheSameAddressIsOnePictureWhateverItLooksLike)
{
    TPictureGroups groups;
    // The first two looks are 64 bits apart and of different shapes, so nothing but an address
    // could join them.
    EXPECT_EQ(groups.add(0, fnLook(0, 200, 150), {"http://x/a.jpg", {}, 0}), 0);
    EXPECT_EQ(groups.add(1, fnLook(~0ULL, 100, 300), {"http://x/b.jpg", QSize(800, 600), 0}), 1);
    // Found again by another service, with the size it did not say the first time.
    EXPECT_EQ(groups.add(2, fnLook(~0ULL, 300, 100), {"http://x/a.jpg", QSize(1000, 750), 2}), 0);
    ASSERT_EQ(groups[0].sources.size(), 1u);
    EXPECT_EQ(groups[0].sources[0].size, QSize(1000, 750));
    EXPECT_EQ(groups[0].services, (std::vector<int>{0, 2}));
    EXPECT_EQ(groups[0].copies(), 2);
    // A later copy without a size keeps the size learnt.
    groups.add(3, fnLook(0, 200, 150), {"http://x/a.jpg", {}, 1});
    EXPECT_EQ(groups[0].sources[0].size, QSize(1000, 750));
    EXPECT_EQ(groups[0].sources.size(), 1u);
    // After clearing, the numbering starts again at 0.
    groups.clear();
    EXPECT_EQ(groups.size(), 0);
    EXPECT_EQ(groups.add(4, fnLook(~0ULL, 100, 300), {"http://x/a.jpg", {}, 0}), 0);
    EXPECT_EQ(groups.add(5, fnLook(0, 200, 150), {"http://x/b.jpg", {}, 0}), 1);
}

TEST(PictureGroups, PictureIsTheLargestThumbnailSourcesLargestFirst)
{
    TPictureGroups groups;
    const quint64 hash = 0xf0f0f0f00f0f0f0fULL;
    // Two sizes are in play: the look has the thumbnail's, which chooses the picture to show, and
    // the source has the full picture's, which orders the addresses.
    groups.add(0, fnLook(hash, 160, 120), {"s1", QSize(640, 480), 0});
    groups.add(1, fnLook(hash, 320, 240), {"s2", {}, 1});
    groups.add(2, fnLook(hash, 200, 150), {"s3", QSize(1600, 1200), 1});
    groups.add(3, fnLook(hash, 320, 240), {"s4", QSize(640, 480), 2});
    groups.add(4, fnLook(hash, 100, 75), {"s5", {}, 0});
    groups.add(5, fnLook(hash, 100, 75), {"", QSize(2000, 1500), 0}); // no address: a copy, no source
    ASSERT_EQ(groups.size(), 1);
    const TPictureGroup &group = groups[0];
    // Pictures 1 and 3 both have 320 x 240; an equal one does not replace the first, so the shown
    // picture does not change needlessly.
    EXPECT_EQ(group.picture, 1); // the first of the largest
    EXPECT_EQ(group.pictureSize, QSize(320, 240));
    // s3 has 1600 x 1200 and leads s1 and s4, both 640 x 480, where service 0 goes before service
    // 2. Sources of unknown size come last, s5 of service 0 before s2 of service 1.
    std::vector<QByteArray> order;
    for (const auto &source : group.sources)
        order.push_back(source.address);
    // Equal sizes in the order of the services, whichever answered first: s5's before s2's.
    EXPECT_EQ(order, (std::vector<QByteArray>{"", "s3", "s1", "s4", "s5", "s2"}));
}
