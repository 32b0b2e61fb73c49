/*
 * Divides a maximum among services run in turn and passes unfilled places on to later ones.
 */
#include "core/ServiceShare.h"

#include <algorithm>

QList<int> fnFairShares(int max, int services)
{
    QList<int> shares;
    if (services <= 0)
        return shares;
    max = std::max(max, 0);
    // 10 over 3 services gives 4, 3, 3.
    for (int i = 0; i < services; ++i)
        shares.append(max / services + (i < max % services ? 1 : 0));
    return shares;
}

int fnServiceQuota(const QList<int> &shares, const QList<int> &added, int index)
{
    if (index < 0 || index >= shares.size())
        return 0;
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += shares[i] - (i < added.size() ? added[i] : 0);
    // Clamped, so earlier excess never cuts this share.
    return shares[index] + std::max(left, 0);
}
