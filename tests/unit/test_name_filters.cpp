#include "platform/NameFilters.h"
#include "table/SavingRules.h"

#include <gtest/gtest.h>

TEST(QtNameFilters, DescriptionKeptPatternsSpaceSeparated)
{
    const QStringList filters = fnQtNameFilters(fnPictureFilter());
    ASSERT_EQ(filters.size(), 7);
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
    EXPECT_EQ(fnQtNameFilters(QString::fromUtf8("Ф|*.жп")), QStringList{QString::fromUtf8("Ф (*.?"
                                                                                          "?)")});
}
