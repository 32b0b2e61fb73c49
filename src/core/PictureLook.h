#pragma once
#include <QByteArray>
#include <QHash>
#include <QSize>
#include <QtGlobal>

#include <array>
#include <vector>

// What a thumbnail looks like, reduced far enough that the same picture in another size,
// encoding, a slight crop or brightening compares equal and a different one does not.

// A picture's brightness, one byte a pixel, rows top to bottom without padding.
struct TGreyGrid {
    int width = 0;
    int height = 0;
    QByteArray pixels; // width * height bytes
};

// The mean colour of each quarter of a picture (top left, top right, bottom left, bottom
// right) as chroma pairs (blue, red difference, -128..127): a grey hash alone cannot tell
// a red gradient from a blue one.
using TPictureTint = std::array<qint8, 8>;

struct TPictureLook {
    quint64 hash = 0;
    QSize size; // the thumbnail's, in pixels
    TPictureTint tint{};
};

// A 64-bit perceptual hash: the grid without a thin frame, averaged down to 32 x 32, its
// cosine transform's 8 x 8 lowest frequencies, each bit whether one lies clearly above their
// median. An empty grid hashes to 0.
quint64 fnPictureHash(const TGreyGrid &grid);

inline int fnHashDistance(quint64 a, quint64 b)
{
    return qPopulationCount(a ^ b);
}

// The largest distance at which two hashes are taken for the same picture, chosen on the
// test's labelled set.
constexpr int kLookDistance = 12;
// Widths over heights that differ by more than this ratio are different shapes: a crop of
// up to a tenth of a side stays within it.
constexpr double kShapeRatio = 1.16;
// The largest difference of a quarter's chroma, summed over both pairs.
constexpr int kTintDifference = 16;

bool fnSameShape(QSize a, QSize b);
int fnTintDifference(const TPictureTint &a, const TPictureTint &b);
// Same hash within kLookDistance, same shape, same tint.
bool fnLooksAlike(const TPictureLook &a, const TPictureLook &b);

// One source of a picture as a service gave it.
struct TGroupSource {
    QByteArray address; // normalised (fnNormalSourceAddress); empty when unknown
    QSize size;         // the source's real or announced size; empty when unknown
    int service = 0;
};

// Pictures found once or more, in other sizes and encodings, by one service or several.
struct TPictureGroup {
    int picture = -1; // the member with the largest thumbnail
    QSize pictureSize;
    std::vector<int> members;          // the caller's pictures, in the order they came
    std::vector<TGroupSource> sources; // one per address, largest first, unknown sizes last
    std::vector<int> services;         // those that found it, each once, in the order they did
    int copies() const { return int(members.size()); }
};

// Groups pictures as they come: one of the same normalised source address, or whose
// thumbnail looks like any member's, joins that group (the nearest hash when several);
// anything else starts one. A group's number stays.
class TPictureGroups
{
public:
    // The group the picture is now in.
    int add(int picture, const TPictureLook &look, const TGroupSource &source);
    int size() const { return int(m_groups.size()); }
    const TPictureGroup &operator[](int group) const { return m_groups[size_t(group)]; }
    void clear();

private:
    struct TMember {
        TPictureLook look;
        int group;
    };
    int prFind(const TPictureLook &look) const;
    void prAddSource(TPictureGroup &group, const TGroupSource &source);

    std::vector<TPictureGroup> m_groups;
    std::vector<TMember> m_members;
    std::vector<quint64> m_hashes; // the members', apart, so that the scan reads only them
    QHash<QByteArray, int> m_addresses;
};
