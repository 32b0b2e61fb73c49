#pragma once
#include <QList>

// A search over several services run one after another: each service's share of the
// maximum, so that the first one cannot fill the grid alone.

// The maximum split over `services`: the same share each, the remainder one each to the
// first ones.
QList<int> fnFairShares(int max, int services);

// What service `index` may bring: its own share and what the services before it left
// unfilled (their shares less what each added to the grid).
int fnServiceQuota(const QList<int> &shares, const QList<int> &added, int index);
