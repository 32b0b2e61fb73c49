/*
 * Pins how a picture's address is turned into a file name, an extension and a filter for saving.
 * The table test sends each address through fnSourceExtension and its result on to fnSourceFilter,
 * so one row covers both steps. The fixed filter that lists the picture formats is compared whole.
 */
#include "core/SavingRules.h"

#include <gtest/gtest.h>

TEST(ExtractURLFileName, PartAfterLastSlash)
{
    EXPECT_EQ(fnExtractURLFileName(QStringLiteral("http://h.ru/a/photo.jpg")), QStringLiteral("photo.jpg"));
    EXPECT_EQ(fnExtractURLFileName(QStringLiteral("http://h.ru/a/")), QString());
    EXPECT_EQ(fnExtractURLFileName(QStringLiteral("photo.jpg")), QStringLiteral("photo.jpg"));
    // The query is not parsed: the last slash of the whole address counts, even one behind the
    // question mark.
    EXPECT_EQ(fnExtractURLFileName(QStringLiteral("http://h.ru/p.jpg?u=a/b")), QStringLiteral("b"));
}

struct ExtensionCase {
    const char *name;
    const char *address;
    const char *extension;
    const char *filter;
};

class SourceExtension : public testing::TestWithParam<ExtensionCase>
{
};

TEST_P(SourceExtension, ExtensionAndFilter)
{
    const ExtensionCase &c = GetParam();
    const QString extension = fnSourceExtension(QString::fromUtf8(c.address));
    EXPECT_EQ(extension, QString::fromUtf8(c.extension)) << c.name;
    // Takes the computed extension, not the expected one, so a wrong extension shows up in both
    // checks.
    EXPECT_EQ(fnSourceFilter(extension), QString::fromUtf8(c.filter)) << c.name;
}

// Only the part after the last slash is searched for a dot, and without one the result is .jpeg:
// p.jpg?u=a/b leaves b, hence .jpeg. A colon or backslash after the last dot gives an empty
// extension and the mask *, while a backslash before the dot does no harm.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceExtension,
    testing::Values(
        ExtensionCase{"photo.jpg", "http://h.ru/a/photo.jpg", ".jpg", "Файлы картинок(*.jpg)|*.jpg"},
        ExtensionCase{"no dot in the last part", "http://h.ru/a.b/photo", ".jpeg", "Файлы картинок(*.jpeg)|*.jpeg"},
        ExtensionCase{"trailing slash", "http://h.ru/pics.d/", ".jpeg", "Файлы картинок(*.jpeg)|*.jpeg"},
        ExtensionCase{"query after the extension", "http://h.ru/pic.gif?s=1", ".gif?s=1",
                      "Файлы картинок(*.gif?s=1)|*.gif?s=1"},
        ExtensionCase{"colon after the dot", "http://h.ru/pic.jpg:large", "", "Файлы картинок(*)|*"},
        ExtensionCase{"backslash after the dot", "http://h.ru/pic.d\\x", "", "Файлы картинок(*)|*"},
        ExtensionCase{"dot after a backslash", "http://h.ru/dir\\pic.png", ".png", "Файлы картинок(*.png)|*.png"},
        ExtensionCase{"last of several dots", "http://h.ru/a.tar.gz", ".gz", "Файлы картинок(*.gz)|*.gz"},
        ExtensionCase{"slash in the query", "http://h.ru/p.jpg?u=a/b", ".jpeg", "Файлы картинок(*.jpeg)|*.jpeg"}));

// The filter is a chain of description|mask pairs, the first joining all six masks. Spacing
// counts: the bmp entry has no space before its bracket, the five after it do.
TEST(PictureFilter, SevenEntriesAsShown)
{
    EXPECT_EQ(fnPictureDefaultExt(), QStringLiteral("bmp"));
    EXPECT_EQ(
        fnPictureFilter(),
        QString::fromUtf8("Все файлы картинок(*.bmp;*.jpg;*.jpeg;*.gif;*.tif;*.png)|*.bmp;*.jpg;*.jpeg;*.gif;*.tif;"
                          "*.png|Файлы картинок(*.bmp)|*.bmp|Файлы картинок (*.jpg)|*.jpg|Файлы картинок "
                          "(*.jpeg)|*.jpeg|Файлы картинок (*.gif)|*.gif|Файлы картинок (*.tif)|*.tif|Файлы "
                          "картинок (*.png)|*.png"));
}
