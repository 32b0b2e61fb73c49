// Looks of thumbnails: what hashing a decoded thumbnail costs (on the threads that decode)
// and what grouping it and putting its source address in one form cost on the window's
// side, per 100 thumbnails, into a grid that already holds some pictures. The thumbnails
// are the labelled set's (tests/support/LookSet), as the program decodes them.
//
//   lumora_bench_looks [--bases N] [--held N] [--rounds N]      (212 bases, 1000 held, 20 rounds)
#include "LookSet.h"

#include "core/PictureLook.h"
#include "core/SourceAddress.h"
#include "platform/io/PictureImage.h"
#include "platform/io/PictureLookImage.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

double fnMsPer100(qint64 ns, qsizetype items)
{
    return double(ns) / 1e6 * 100.0 / double(items);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, int def) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : def;
    };
    const int bases = option("--bases", 212);
    const int held = option("--held", 1000);
    const int rounds = option("--rounds", 20);

    const TLookSet set = fnMakeLookSet(bases, 7);
    TPictureFormats formats;
    formats.png = formats.webp = true;
    std::vector<QImage> thumbnails;
    qint64 pixels = 0;
    for (const auto &sample : set.samples) {
        thumbnails.push_back(fnDecodeScreenPicture(sample.file, formats));
        pixels += qint64(thumbnails.back().width()) * thumbnails.back().height();
    }
    const auto count = qsizetype(thumbnails.size());
    const int batch = 100;
    if (count <= batch)
        return 1;

    // Hashing, as a decoding thread does after decoding.
    std::vector<TPictureLook> looks(thumbnails.size());
    QElapsedTimer timer;
    qint64 best = std::numeric_limits<qint64>::max();
    for (int r = 0; r < rounds; ++r) {
        timer.start();
        for (size_t i = 0; i < thumbnails.size(); ++i)
            looks[i] = fnPictureLook(thumbnails[i]);
        best = std::min(best, timer.nsecsElapsed());
    }
    const qint64 hashed = std::count_if(looks.begin(), looks.end(), [](const TPictureLook &l) { return l.hash != 0; });

    // The window's side: 100 new pictures, each a source address to put in one form and a
    // look to group, into a grid holding `held` pictures already.
    std::vector<QByteArray> addresses;
    for (qsizetype i = 0; i < count; ++i)
        addresses.push_back("https://Images.Example.com:443/photos/" + QByteArray::number(i) +
                            "/%7Epicture.jpg?w=800&utm_source=serp&utm_medium=img&h=600");
    const QList<QByteArray> tracking = fnCommonTrackingParameters();
    qint64 bestGroup = std::numeric_limits<qint64>::max();
    qint64 bestAddress = std::numeric_limits<qint64>::max();
    int groups = 0;
    // The new ones are the set's last hundred; the held ones the others, repeated with other
    // hashes when there are more to hold.
    const qsizetype others = count - batch;
    for (int r = 0; r < rounds; ++r) {
        TPictureGroups grid;
        for (int i = 0; i < held; ++i) {
            TPictureLook look = looks[size_t(i % others)];
            look.hash ^= quint64(i / others) * 0x9E3779B97F4A7C15ULL;
            grid.add(i, look, {"held" + QByteArray::number(i), {}, 0});
        }
        std::vector<QByteArray> normal(batch);
        timer.start();
        for (int i = 0; i < batch; ++i)
            normal[size_t(i)] = fnNormalSourceAddress(addresses[size_t(i % count)], tracking);
        bestAddress = std::min(bestAddress, timer.nsecsElapsed());
        const int before = grid.size();
        timer.start();
        for (int i = 0; i < batch; ++i)
            grid.add(held + i, looks[size_t(others + i)], {normal[size_t(i)], {}, 1});
        bestGroup = std::min(bestGroup, timer.nsecsElapsed());
        groups = grid.size() - before;
    }
    std::printf("%lld thumbnails (%.0f pixels on average): hashing %.3f ms per 100 (decoding threads), %lld hashed\n",
                qlonglong(count), double(pixels) / double(count), fnMsPer100(best, count), qlonglong(hashed));
    std::printf("window's side, 100 into a grid of %d: grouping %.3f ms, addresses %.3f ms, together %.3f ms "
                "per 100 (%d new groups)\n",
                held, fnMsPer100(bestGroup, batch), fnMsPer100(bestAddress, batch),
                fnMsPer100(bestGroup + bestAddress, batch), groups);
    return hashed == count && groups > 0 ? 0 : 1;
}
