/*
 * Checks how a picture is reduced to a look (hash, tint and size) and how looks are grouped. Small
 * painted images first test the tint, the hash and the grey grid one by one. The last test then
 * takes a generated labelled set through the whole path: each sample is decoded, turned into a
 * look and added to a single grouping, and the resulting group numbers are compared with the
 * labelled pairs. A global environment keeps a QGuiApplication alive around the tests, since the
 * text samples are drawn with fonts.
 */
#include "LookSet.h"
#include "platform/io/PictureImage.h"
#include "platform/io/PictureLookImage.h"

#include <QGuiApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{

// Text is drawn with the system's fonts, which need the application's platform.
class TGuiEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // A platform chosen by the caller is kept. The variable has to be set before the
        // application is constructed, because the platform plugin is picked there.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }
    // Destroys the application while main is still running instead of leaving it to static
    // destruction, where Qt's own globals may already be gone.
    void TearDown() override { m_app.reset(); }

private:
    // QGuiApplication keeps references to argc and argv, so both must outlive it. They are members
    // declared before m_app and so are destroyed after it.
    int m_argc = 1;
    char m_name[16] = "test";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
};

// Registered during static initialisation, before the tests are run. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
const auto *const kEnvironment = testing::AddGlobalTestEnvironment(new TGuiEnvironment);

TPictureFormats fnThumbnailFormats()
{
    TPictureFormats formats;
    formats.png = true;
    formats.webp = true;
    formats.gif = true;
    return formats;
}

QImage fnSolid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    // A QImage made from a size starts with undefined pixels, so the fill is what makes the result
    // repeatable.
    image.fill(colour);
    return image;
}

} // namespace

TEST(PictureLookImage, TintTellsColoursThatGreyCannot)
{
    // The same brightness (about 0.3 R + 0.59 G + 0.11 B) in two colours, over black.
    const auto halves = [](QColor colour) {
        QImage image = fnSolid({40, 30}, Qt::black);
        // Only the upper 15 of the 30 rows are coloured. The edge against black gives the grey
        // hash a structure that both pictures share.
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 40; ++x)
                image.setPixelColor(x, y, colour);
        return image;
    };
    // By the weights above, the first colour has a brightness of 60 + 47.2 + 8.8 = 116 and the
    // second 24 + 64.9 + 22.6 = 111.5, so in grey they nearly coincide.
    const QImage reddish = halves(QColor(200, 80, 80));
    const QImage bluish = halves(QColor(80, 110, 205));
    const TPictureLook a = fnPictureLook(reddish);
    const TPictureLook b = fnPictureLook(bluish);
    // The hashes have to be close for the test to mean anything: with equal sizes as well, the
    // refusal two lines below can then come only from the tint.
    EXPECT_LE(fnHashDistance(a.hash, b.hash), 2);
    EXPECT_GT(fnTintDifference(a.tint, b.tint), kTintDifference);
    EXPECT_FALSE(fnLooksAlike(a, b));
    EXPECT_TRUE(
        fnLooksAlike(a, fnPictureLook(reddish.scaled(80, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
    // The look records the size of the image it was given, not that of a reduced copy.
    EXPECT_EQ(a.size, QSize(40, 30));
}

TEST(PictureLookImage, QuartersKeepTheirOwnColour)
{
    QImage image = fnSolid({40, 30}, Qt::white);
    // Paints the lower right quarter, x 20 to 39 and y 15 to 29, and leaves the other three white.
    for (int y = 15; y < 30; ++y)
        for (int x = 20; x < 40; ++x)
            image.setPixelColor(x, y, QColor(0, 0, 255));
    const TPictureTint tint = fnPictureTint(image);
    // The tint holds two values for each quarter, and the lower right one comes last. Entries 0 to
    // 5 belong to the white quarters and must be exactly 0, so no blue may leak over a border.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tint[size_t(i)], 0) << i;
    // By the usual luma and chroma weights, pure blue gives about 127 and -21, so both bounds
    // leave room for rounding.
    EXPECT_GT(tint[6], 100); // blue difference
    EXPECT_LT(tint[7], -10);
}

TEST(PictureLookImage, GreyGridFromEveryThumbnailForm)
{
    // Five pixels do not fill a whole number of 32-bit words, so QImage pads the rows: a
    // Grayscale8 row takes 8 bytes and an RGB888 row 16. The grid must hold 5 x 3 = 15 bytes with
    // no padding among them.
    const QImage colour = fnSolid({5, 3}, QColor(255, 255, 255));
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGB888, QImage::Format_Grayscale8}) {
        const TGreyGrid grid = fnGreyGrid(colour.convertToFormat(format));
        EXPECT_EQ(grid.width, 5);
        EXPECT_EQ(grid.height, 3);
        EXPECT_EQ(grid.pixels, QByteArray(15, char(255))) << format;
    }
    // A null image gives an empty grid and a hash of 0 instead of failing.
    EXPECT_EQ(fnGreyGrid(QImage()).width, 0);
    EXPECT_EQ(fnPictureLook(QImage()).hash, 0u);
}

// The labelled set: copies of each base grouped with it, no similar but different picture
// with the picture it resembles, everything through one grouping as a merged search adds it.
TEST(PictureLookImage, LabelledSetIsGroupedWithoutFalseMerges)
{
    {
        // Without the system's fonts the text pictures would all be blank pages.
        QImage probe = fnSolid({60, 20}, Qt::white);
        // The temporary painter is destroyed at the end of this statement, which finishes the
        // painting before the image is compared.
        QPainter(&probe).drawText(2, 15, QStringLiteral("Проба"));
        ASSERT_NE(probe, fnSolid({60, 20}, Qt::white)) << "no fonts to draw text with";
    }
    const TLookSet set = fnMakeLookSet(212, 20270103);
    // Stops here if the set is too small for the shares and distances below to mean much.
    ASSERT_GE(set.bases, 200);
    ASSERT_GE(set.different.size(), 500u);

    // Indexed like set.samples, and the labelled pairs use the same indices. A sample that fails
    // to decode therefore ends the test, since skipping it would shift every later one.
    std::vector<TPictureLook> looks;
    for (const auto &sample : set.samples) {
        const QImage thumbnail = fnDecodeScreenPicture(sample.file, fnThumbnailFormats());
        ASSERT_FALSE(thumbnail.isNull()) << sample.how.toStdString();
        looks.push_back(fnPictureLook(thumbnail));
    }
    TPictureGroups groups;
    std::vector<int> groupOf(looks.size());
    // The group number is noted when the sample is added, so the comparisons below rely on numbers
    // that stay the same while later samples arrive.
    for (size_t i = 0; i < looks.size(); ++i)
        groupOf[i] = groups.add(int(i), looks[i], {});
    const auto distance = [&](const TLookPair &pair) {
        return fnHashDistance(looks[size_t(pair.a)].hash, looks[size_t(pair.b)].hash);
    };

    int grouped = 0;
    std::vector<int> nearDistances;
    for (const auto &pair : set.nearDuplicates) {
        grouped += groupOf[size_t(pair.a)] == groupOf[size_t(pair.b)];
        nearDistances.push_back(distance(pair));
    }
    int falseMerges = 0;
    // Those of the similar pairs that only the hash tells apart (same shape, same tint).
    std::vector<int> differentDistances;
    for (const auto &pair : set.different) {
        const bool merged = groupOf[size_t(pair.a)] == groupOf[size_t(pair.b)];
        falseMerges += merged;
        EXPECT_FALSE(merged) << set.samples[size_t(pair.b)].how.toStdString();
        const auto &a = looks[size_t(pair.a)];
        const auto &b = looks[size_t(pair.b)];
        if (fnSameShape(a.size, b.size) && fnTintDifference(a.tint, b.tint) <= kTintDifference)
            differentDistances.push_back(distance(pair));
    }
    // Groups holding more than one original, labelled similar or not: pages of other text in
    // the same layout, which a 32 x 32 reduction cannot tell apart.
    int mixed = 0;
    // A group counts once, however many originals it holds, and a group of one never counts. The
    // number is printed but not asserted.
    for (int g = 0; g < groups.size(); ++g) {
        const auto &members = groups[g].members;
        mixed += std::any_of(members.begin(), members.end(), [&](int m) {
            return set.samples[size_t(m)].original != set.samples[size_t(members.front())].original;
        });
    }
    std::sort(nearDistances.begin(), nearDistances.end());
    std::sort(differentDistances.begin(), differentDistances.end());
    // Takes a sorted list and returns the element at index q * n, capped at the last one: for 200
    // values, q = 0.5 reads index 100. An empty list gives -1, which cannot be mistaken for a
    // distance.
    const auto at = [](const std::vector<int> &sorted, double q) {
        return sorted.empty() ? -1 : sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
    };
    const double share = double(grouped) / double(set.nearDuplicates.size());
    std::printf("%zu thumbnails of %d bases, threshold %d: %d of %zu near-duplicate pairs grouped (%.1f %%), "
                "%d false merges of %zu similar pairs, %d groups of %d mix originals\n",
                set.samples.size(), set.bases, kLookDistance, grouped, set.nearDuplicates.size(), 100 * share,
                falseMerges, set.different.size(), mixed, groups.size());
    std::printf("near-duplicate distances: median %d, 95th %d, 99th %d, max %d\n", at(nearDistances, 0.5),
                at(nearDistances, 0.95), at(nearDistances, 0.99), nearDistances.back());
    std::printf("similar pairs of the same shape and tint (%zu): min %d, 1st %d, 5th %d, median %d\n",
                differentDistances.size(), at(differentDistances, 0), at(differentDistances, 0.01),
                at(differentDistances, 0.05), at(differentDistances, 0.5));
    // The two limits are deliberately unequal: up to one near-duplicate pair in twenty may be
    // missed, but not one labelled different pair may be merged.
    EXPECT_GE(share, 0.95);
    EXPECT_EQ(falseMerges, 0);
}
