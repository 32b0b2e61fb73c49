/*
 * Builds file names from patterns through fnNameFromTemplate and compares them with the expected
 * text, and asks fnCheckNameTemplate which patterns are good, an empty message meaning yes. The
 * tests share the fields of fnFields and change a copy where a case needs awkward text. A pattern
 * the checker would report still gives a usable name, since the builder then takes the default
 * one.
 */
#include "core/NameTemplate.h"

#include <gtest/gtest.h>

namespace
{

// The values are picked to show a rule at work: 7 needs padding, the title holds a slash, a colon
// and quotes, the host mixes its case, and the date has a one-digit month and day.
TNameFields fnFields()
{
    TNameFields f;
    f.keys = QStringLiteral("закат над морем");
    f.n = 7;
    f.service = QStringLiteral("bing");
    f.title = QStringLiteral("Sunset / sea: \"red\"");
    f.width = 1920;
    f.height = 1080;
    f.host = QStringLiteral("Img.Example.COM");
    f.date = QDate(2027, 1, 3);
    f.ext = QStringLiteral("png");
    return f;
}

struct TCase {
    const char *pattern;
    const char *name;
};

class Names : public testing::TestWithParam<TCase>
{
};

TEST_P(Names, AreMadeFromTheFields)
{
    EXPECT_EQ(fnNameFromTemplate(QString::fromUtf8(GetParam().pattern), fnFields()).toStdString(), GetParam().name);
}

// In the title each of / : and " turns into one underscore. Doubled braces stand for a literal
// one, so {{{n}}} reads as {{, {n}, }} and gives {7}. Dots at either end go: ...7.png. becomes
// 7.png.
INSTANTIATE_TEST_SUITE_P(NameTemplate, Names,
                         testing::Values(TCase{"{keys}_{n:03}.{ext}", "закат над морем_007.png"},
                                         TCase{"{n}.{ext}", "7.png"},
                                         TCase{"{service}-{n:05}-{width}x{height}.{ext}", "bing-00007-1920x1080.png"},
                                         TCase{"{title}.{ext}", "Sunset _ sea_ _red_.png"},
                                         TCase{"{host}_{date}_{n}.{ext}", "img.example.com_2027-01-03_7.png"},
                                         TCase{"{{{n}}}.{ext}", "{7}.png"},
                                         // Nothing left of a name but its extension.
                                         TCase{"{title}.{ext}", "Sunset _ sea_ _red_.png"},
                                         TCase{"...{n}.{ext}.", "7.png"}));

TEST(NameTemplate, UnknownFieldsAndFoldersAreRefusedByName)
{
    EXPECT_TRUE(fnCheckNameTemplate(kDefaultNameTemplate).isEmpty());
    // The message must quote the misspelt field, braces included, so that the user can find it in
    // the pattern.
    EXPECT_TRUE(fnCheckNameTemplate(QStringLiteral("{titel}.{ext}")).contains(QStringLiteral("{titel}")));
    EXPECT_FALSE(fnCheckNameTemplate(QStringLiteral("{n.{ext}")).isEmpty());
    EXPECT_FALSE(fnCheckNameTemplate(QStringLiteral("{n}}.{ext}")).isEmpty());
    EXPECT_FALSE(fnCheckNameTemplate(QStringLiteral("../{n}.{ext}")).isEmpty());
    // A zero-padded width belongs to a number; keys is text.
    EXPECT_FALSE(fnCheckNameTemplate(QStringLiteral("{keys:03}")).isEmpty());
    EXPECT_FALSE(fnCheckNameTemplate(QStringLiteral("  ")).isEmpty());
}

TEST(NameTemplate, ALongTitleIsCutWithinNameMaxKeepingTheExtension)
{
    TNameFields f = fnFields();
    // The limit counts UTF-8 bytes, not characters: this field alone is 1200 bytes, and the uncut
    // name would be 3204.
    f.title = QString(400, QChar(0x4E2D)); // three bytes each
    f.keys = QString(400, QLatin1Char('k'));
    const QString name = fnNameFromTemplate(QStringLiteral("{keys}{title}{keys}{title}.{ext}"), f);
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.endsWith(QStringLiteral(".png")));
}

TEST(NameTemplate, ControlCharactersAndBadExtensionsNeverReachTheName)
{
    TNameFields f = fnFields();
    f.title = QStringLiteral("a\nb\tc\x01");
    f.ext = QStringLiteral("jpg\n");
    const QString name = fnNameFromTemplate(QStringLiteral("{title}.{ext}"), f);
    for (QChar c : name)
        EXPECT_GE(c.unicode(), 0x20);
    EXPECT_TRUE(name.endsWith(QStringLiteral(".jpg")));
}

TEST(NameTemplate, ABrokenTemplateFallsBackToTheDefault)
{
    EXPECT_EQ(fnNameFromTemplate(QStringLiteral("{nope}"), fnFields()), QStringLiteral("закат над морем_007.png"));
}

TEST(NameTemplate, AnEmptyNameBecomesKartinka)
{
    TNameFields f;
    // With no fields at all nothing is left to build from, not even an extension.
    EXPECT_EQ(fnNameFromTemplate(QStringLiteral("{title}"), f), QStringLiteral("картинка"));
}

} // namespace
