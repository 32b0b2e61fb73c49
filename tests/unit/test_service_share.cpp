#include "core/ServiceShare.h"

#include <gtest/gtest.h>

TEST(ServiceShare, TheMaximumSplitWithTheRemainderToTheFirst)
{
    const struct {
        int max;
        int services;
        QList<int> shares;
    } cases[] = {
        {90, 3, {30, 30, 30}},
        {100, 3, {34, 33, 33}},
        {101, 3, {34, 34, 33}},
        {2, 3, {1, 1, 0}},
        {7, 1, {7}},
        {0, 2, {0, 0}},
        {5, 0, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fnFairShares(c.max, c.services), c.shares) << c.max << " over " << c.services;
}

// What one service leaves unfilled goes to those after it, once.
TEST(ServiceShare, WhatAServiceLeavesGoesToTheNext)
{
    const QList<int> shares = fnFairShares(90, 3);
    EXPECT_EQ(fnServiceQuota(shares, {}, 0), 30);
    EXPECT_EQ(fnServiceQuota(shares, {30}, 1), 30);
    EXPECT_EQ(fnServiceQuota(shares, {10}, 1), 50);
    // The second took the first one's rest: nothing is left over for the third.
    EXPECT_EQ(fnServiceQuota(shares, {10, 50}, 2), 30);
    // Both left some.
    EXPECT_EQ(fnServiceQuota(shares, {10, 25}, 2), 55);
    // A captcha: nothing from the first, everything to the next.
    EXPECT_EQ(fnServiceQuota(shares, {0, 0}, 2), 90);
    EXPECT_EQ(fnServiceQuota(shares, {}, 3), 0);
}
