/*
 * Checks how a filter list is turned into the strings Qt's file dialogs take, and how names and
 * suffixes are cut to a file system's limit. Limits count encoded bytes, not characters: a
 * Cyrillic letter takes two. A suffix is fitted first, and the name then gets what it leaves.
 */
#include "core/SavingRules.h"
#include "platform/io/NameFilters.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(QtNameFilters, DescriptionKeptPatternsSpaceSeparated)
{
    const QStringList filters = fnQtNameFilters(fnPictureFilter());
    ASSERT_EQ(filters.size(), 7);
    // Qt takes the patterns from the last parentheses, so a mask already in the description stays
    // as text and the patterns are repeated after it.
    EXPECT_EQ(filters[0], QString::fromUtf8("Все файлы картинок(*.bmp;*.jpg;*.jpeg;*.gif;*.tif;*.png) "
                                            "(*.bmp *.jpg *.jpeg *.gif *.tif *.png)"));
    EXPECT_EQ(filters[1], QString::fromUtf8("Файлы картинок(*.bmp) (*.bmp)"));
    EXPECT_EQ(filters[2], QString::fromUtf8("Файлы картинок (*.jpg) (*.jpg)"));
    EXPECT_EQ(fnQtNameFilters(fnSourceFilter(QStringLiteral(""))),
              QStringList{QString::fromUtf8("Файлы картинок(*) (*)")});
}

TEST(QtNameFilters, CharactersQtCannotCarryBecomeWildcards)
{
    // A space would split the pattern and a parenthesis would end it.
    EXPECT_EQ(fnQtNameFilters(QString::fromUtf8("Ф(*.a b)|*.a b;*.(x)")),
              QStringList{QString::fromUtf8("Ф(*.a b) (*.a?b *.?x?)")});
    // Each Cyrillic letter becomes one question mark. The literal is split because two question
    // marks and a parenthesis in a row form a trigraph.
    EXPECT_EQ(fnQtNameFilters(QString::fromUtf8("Ф|*.жп")), QStringList{QString::fromUtf8("Ф (*.?"
                                                                                          "?)")});
}

struct CutCase {
    const char *name;
    QString text;
    int maxBytes;
    QString expected;
};

class CutToBytes : public testing::TestWithParam<CutCase>
{
};

// Names are cut by the bytes the file system stores, at a character's edge.
TEST_P(CutToBytes, NeverInsideACharacter)
{
    const CutCase &c = GetParam();
    EXPECT_EQ(fnCutToBytes(c.text, c.maxBytes), c.expected) << c.name;
}

// Of 200 two-byte letters 127 fit, at 254 bytes, as half a letter may not fill the last one. The
// emoji needs four bytes after the two of "ab", six against a limit of five, so it goes whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutToBytes,
    testing::Values(CutCase{"short text kept", QStringLiteral("кот.jpg"), 255, QStringLiteral("кот.jpg")},
                    CutCase{"Latin", QString(300, QLatin1Char('a')), 255, QString(255, QLatin1Char('a'))},
                    CutCase{"two-byte letters", QString(200, QChar(0x043A)), 255, QString(127, QChar(0x043A))},
                    CutCase{"a pair of surrogates stays whole", QStringLiteral("ab") + QString::fromUcs4(U"\U0001F431"),
                            5, QStringLiteral("ab")}));

// A megabyte of address after the last dot gives a suffix and a name that fit together.
TEST(NameLimits, AHugeSuffixAndNameFitTheLimit)
{
    const QString suffix = fnFitSuffix(QStringLiteral("jpg?") + QString(1 << 20, QLatin1Char('x')), 255);
    EXPECT_EQ(suffix, QStringLiteral("jpg?") + QString(59, QLatin1Char('x')));
    EXPECT_EQ(fnFitSuffix(QStringLiteral("jpeg"), 255), QStringLiteral("jpeg"));
    // The suffix takes 63 bytes and the dot one, leaving 191: 95 letters of two bytes, 254 in
    // total.
    const QString name = fnFitName(QString(1000, QChar(0x043A)), suffix, 255);
    EXPECT_LE(QFile::encodeName(name + QLatin1Char('.') + suffix).size(), 255);
    EXPECT_GE(QFile::encodeName(name + QLatin1Char('.') + suffix).size(), 254);
    EXPECT_EQ(fnFitName(QStringLiteral("кошки"), suffix, 255), QStringLiteral("кошки"));
    EXPECT_TRUE(fnPathFits(QStringLiteral("/tmp/") + QString(255, QLatin1Char('a')), 255));
    EXPECT_FALSE(fnPathFits(QStringLiteral("/tmp/") + QString(256, QLatin1Char('a')), 255));
    // 128 letters are 256 bytes, one too many.
    EXPECT_FALSE(fnPathFits(QStringLiteral("/tmp/") + QString(128, QChar(0x043A)), 255));
    QString deep;
    for (int i = 0; i < 20; ++i)
        deep += QLatin1Char('/') + QString(250, QLatin1Char('d'));
    // Each part fits by itself, but the whole path is 5020 bytes, more than Linux takes.
    EXPECT_FALSE(fnPathFits(deep, 255));
    EXPECT_EQ(fnNameMaxBytes(QStringLiteral("/tmp")), 255);
}
