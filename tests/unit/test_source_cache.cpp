#include "core/SourceCache.h"

#include <gtest/gtest.h>

namespace
{

QByteArray body(int bytes, char fill = 'x')
{
    return QByteArray(bytes, fill);
}

} // namespace

// Each entry costs its address and its body; "a1".."a4" cost 2 bytes of address.
TEST(SourceCache, DropsTheLeastRecentlyUsedFirst)
{
    TSourceCache cache(3 * 102);
    cache.insert("a1", body(100, '1'));
    cache.insert("a2", body(100, '2'));
    cache.insert("a3", body(100, '3'));
    EXPECT_EQ(cache.bytes(), 306);
    // A hit makes a1 the most recent; a2 is then the oldest and goes for a4.
    EXPECT_EQ(cache.find("a1"), body(100, '1'));
    cache.insert("a4", body(100, '4'));
    EXPECT_TRUE(cache.find("a2").isNull());
    EXPECT_EQ(cache.find("a1"), body(100, '1'));
    EXPECT_EQ(cache.find("a3"), body(100, '3'));
    EXPECT_EQ(cache.find("a4"), body(100, '4'));
    EXPECT_EQ(cache.count(), 3);
    EXPECT_EQ(cache.bytes(), 306);
}

TEST(SourceCache, NeverHoldsMoreThanItsBound)
{
    TSourceCache cache(1000);
    for (int i = 0; i < 50; ++i) {
        cache.insert("address" + QByteArray::number(i), body(97 + i * 13 % 300));
        EXPECT_LE(cache.bytes(), cache.maxBytes());
    }
    EXPECT_TRUE(cache.contains("address49"));
}

TEST(SourceCache, KeepsNoFileLargerThanTheBoundAndDropsTheOlderOne)
{
    TSourceCache cache(100);
    cache.insert("a", body(50));
    cache.insert("big", body(101));
    EXPECT_FALSE(cache.contains("big"));
    EXPECT_TRUE(cache.contains("a"));
    // The same address again replaces what it held, also by nothing.
    cache.insert("a", body(20, 'y'));
    EXPECT_EQ(cache.find("a"), body(20, 'y'));
    EXPECT_EQ(cache.bytes(), 21);
    cache.insert("a", body(200));
    EXPECT_FALSE(cache.contains("a"));
    EXPECT_EQ(cache.bytes(), 0);
}

TEST(SourceCache, AnEmptyBodyIsNotKept)
{
    TSourceCache cache;
    cache.insert("a", QByteArray(""));
    EXPECT_FALSE(cache.contains("a"));
    EXPECT_TRUE(cache.find("a").isNull());
}
