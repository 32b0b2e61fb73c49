#include "core/PictureLook.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace
{

constexpr int kSide = 32;
constexpr int kLow = 8;
// An edge line whose brightness spans no more than this is taken for a frame.
constexpr int kFlatRange = 60;
constexpr int kMostFrame = 24; // at most a 24th of the side on each edge
// Coefficients within this share of their root mean square above the median count as
// below it: a smooth picture has many near the median, which noise would flip.
constexpr float kMedianMargin = 0.1f;

qint64 fnArea(QSize size)
{
    return size.isEmpty() ? 0 : qint64(size.width()) * size.height();
}

struct TArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Within the grid, without the frame a service may have drawn around a copy: edge lines of
// little contrast, a few on each edge.
TArea fnWithoutFrame(const TGreyGrid &grid)
{
    const auto *pixels = reinterpret_cast<const uchar *>(grid.pixels.constData());
    const auto flat = [&](int x, int y, int dx, int dy, int n) {
        int low = 255;
        int high = 0;
        for (int k = 0; k < n; ++k, x += dx, y += dy) {
            const int v = pixels[qint64(y) * grid.width + x];
            low = std::min(low, v);
            high = std::max(high, v);
        }
        return high - low <= kFlatRange;
    };
    int left = 0;
    int top = 0;
    int right = grid.width;
    int bottom = grid.height;
    const int most = std::max(1, grid.width / kMostFrame);
    const int mostRows = std::max(1, grid.height / kMostFrame);
    while (left < most && right - left > 2 && flat(left, top, 0, 1, bottom - top))
        ++left;
    while (grid.width - right < most && right - left > 2 && flat(right - 1, top, 0, 1, bottom - top))
        --right;
    while (top < mostRows && bottom - top > 2 && flat(left, top, 1, 0, right - left))
        ++top;
    while (grid.height - bottom < mostRows && bottom - top > 2 && flat(left, bottom - 1, 1, 0, right - left))
        --bottom;
    return {left, top, right - left, bottom - top};
}

// The area averaged over boxes, down to kSide x kSide; an area smaller than that repeats
// its pixels.
std::array<float, kSide * kSide> fnReduced(const TGreyGrid &grid, const TArea &area)
{
    std::array<float, kSide * kSide> out{};
    const auto *pixels = reinterpret_cast<const uchar *>(grid.pixels.constData());
    std::array<int, kSide + 1> xs{};
    for (int i = 0; i <= kSide; ++i)
        xs[size_t(i)] = area.left + int(qint64(i) * area.width / kSide);
    for (int j = 0; j < kSide; ++j) {
        const int y0 = area.top + int(qint64(j) * area.height / kSide);
        const int y1 = std::max(y0 + 1, area.top + int(qint64(j + 1) * area.height / kSide));
        for (int i = 0; i < kSide; ++i) {
            const int x0 = xs[size_t(i)];
            const int x1 = std::max(x0 + 1, xs[size_t(i) + 1]);
            quint32 sum = 0;
            for (int y = y0; y < y1; ++y) {
                const uchar *row = pixels + qint64(y) * grid.width;
                for (int x = x0; x < x1; ++x)
                    sum += row[x];
            }
            out[size_t(j * kSide + i)] = float(sum) / float((y1 - y0) * (x1 - x0));
        }
    }
    return out;
}

struct TCosines {
    std::array<float, kLow * kSide> c{};
    TCosines()
    {
        for (int u = 0; u < kLow; ++u)
            for (int x = 0; x < kSide; ++x)
                c[size_t(u * kSide + x)] = float(std::cos((2 * x + 1) * u * std::numbers::pi / (2 * kSide)));
    }
};

} // namespace

quint64 fnPictureHash(const TGreyGrid &grid)
{
    if (grid.width <= 0 || grid.height <= 0 || grid.pixels.size() < qint64(grid.width) * grid.height)
        return 0;
    static const TCosines cosines;
    const auto &c = cosines.c;
    const auto reduced = fnReduced(grid, fnWithoutFrame(grid));
    // Rows first, then the columns of their low frequencies.
    std::array<float, kSide * kLow> rows{};
    for (int y = 0; y < kSide; ++y)
        for (int u = 0; u < kLow; ++u) {
            float sum = 0;
            for (int x = 0; x < kSide; ++x)
                sum += reduced[size_t(y * kSide + x)] * c[size_t(u * kSide + x)];
            rows[size_t(y * kLow + u)] = sum;
        }
    std::array<float, kLow * kLow> low{};
    for (int v = 0; v < kLow; ++v)
        for (int u = 0; u < kLow; ++u) {
            float sum = 0;
            for (int y = 0; y < kSide; ++y)
                sum += rows[size_t(y * kLow + u)] * c[size_t(v * kSide + y)];
            low[size_t(v * kLow + u)] = sum;
        }
    double energy = 0;
    for (size_t i = 1; i < low.size(); ++i)
        energy += double(low[i]) * low[i];
    const float margin = kMedianMargin * float(std::sqrt(energy / double(low.size() - 1)));
    // The mean (the first coefficient) says nothing of the picture's form; the median of the
    // rest splits them.
    std::array<float, kLow * kLow - 1> rest{};
    std::copy(low.begin() + 1, low.end(), rest.begin());
    std::nth_element(rest.begin(), rest.begin() + rest.size() / 2, rest.end());
    const float median = rest[rest.size() / 2];
    quint64 hash = 0;
    for (size_t i = 0; i < low.size(); ++i)
        if (low[i] > median + margin)
            hash |= quint64(1) << i;
    return hash;
}

bool fnSameShape(QSize a, QSize b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const double ratio = (double(a.width()) * b.height()) / (double(a.height()) * b.width());
    return ratio <= kShapeRatio && ratio >= 1 / kShapeRatio;
}

int fnTintDifference(const TPictureTint &a, const TPictureTint &b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size(); i += 2)
        worst = std::max(worst, std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]));
    return worst;
}

bool fnLooksAlike(const TPictureLook &a, const TPictureLook &b)
{
    return fnHashDistance(a.hash, b.hash) <= kLookDistance && fnSameShape(a.size, b.size) &&
           fnTintDifference(a.tint, b.tint) <= kTintDifference;
}

int TPictureGroups::add(int picture, const TPictureLook &look, const TGroupSource &source)
{
    int group = -1;
    if (!source.address.isEmpty()) {
        const auto it = m_addresses.constFind(source.address);
        if (it != m_addresses.cend())
            group = *it;
    }
    if (group < 0)
        group = prFind(look);
    if (group < 0) {
        group = int(m_groups.size());
        m_groups.emplace_back();
    }
    auto &into = m_groups[size_t(group)];
    into.members.push_back(picture);
    if (into.picture < 0 || fnArea(look.size) > fnArea(into.pictureSize)) {
        into.picture = picture;
        into.pictureSize = look.size;
    }
    if (std::find(into.services.begin(), into.services.end(), source.service) == into.services.end())
        into.services.push_back(source.service);
    prAddSource(into, source);
    m_members.push_back({look, group});
    m_hashes.push_back(look.hash);
    return group;
}

void TPictureGroups::clear()
{
    m_groups.clear();
    m_members.clear();
    m_hashes.clear();
    m_addresses.clear();
}

int TPictureGroups::prFind(const TPictureLook &look) const
{
    int best = -1;
    int bestDistance = kLookDistance + 1;
    for (size_t i = 0; i < m_hashes.size(); ++i) {
        const int distance = fnHashDistance(m_hashes[i], look.hash);
        if (distance >= bestDistance)
            continue;
        const TMember &member = m_members[i];
        if (fnSameShape(member.look.size, look.size) &&
            fnTintDifference(member.look.tint, look.tint) <= kTintDifference) {
            best = member.group;
            bestDistance = distance;
        }
    }
    return best;
}

void TPictureGroups::prAddSource(TPictureGroup &group, const TGroupSource &source)
{
    auto &sources = group.sources;
    if (!source.address.isEmpty()) {
        m_addresses.insert(source.address, int(&group - m_groups.data()));
        const auto same = std::find_if(sources.begin(), sources.end(),
                                       [&](const TGroupSource &s) { return s.address == source.address; });
        if (same != sources.end()) {
            // Another service found the same file; a size learnt now still counts.
            if (!same->size.isEmpty() || source.size.isEmpty())
                return;
            sources.erase(same);
        }
    }
    // After every source as large from a service before it or the same, so that the order of
    // equal ones does not hang on which service answered first.
    const qint64 area = fnArea(source.size);
    const auto at = std::find_if(sources.begin(), sources.end(), [&](const TGroupSource &s) {
        return fnArea(s.size) < area || (fnArea(s.size) == area && s.service > source.service);
    });
    sources.insert(at, source);
}
