/*
 * Makes up a numbered set of picture candidates, some of them dead in various ways, and answers
 * the HTTP requests for them. The list and the answers are made separately: both work out a
 * picture's kind, size and host from its number with the same small functions, so a URL from the
 * list gets its matching answer only if both calls are given equal options. Finished picture
 * bodies are kept between calls, in a cache behind a mutex.
 */
#include "FakeReplay.h"

#include "JpegFixtures.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QMutex>
#include <QMutexLocker>
#include <map>

namespace
{

// The kinds are picked by an index modulo 6, so a kind added here needs that 6 raised too.
constexpr TFakeReplayKind kDeadKinds[] = {TFakeReplayKind::NotFound, TFakeReplayKind::Forbidden,
                                          TFakeReplayKind::HtmlPage, TFakeReplayKind::Placeholder,
                                          TFakeReplayKind::Smaller,  TFakeReplayKind::Slow};
const QSize kPlaceholder(161, 81);
const QSize kThumbnail(120, 90);

// A spread of picture numbers, so that the dead ones are not all in a row.
int fnMix(int n)
{
    // Multiplied in 64 bits and cut to 0..999: 1 gives 761, 2 gives 522, 71 gives 31. Picture 0
    // gives 0 and so is dead whenever deadPerMille is above zero.
    return int((quint64(n) * 2654435761ULL) % 1000);
}

bool fnFirstDead(const TFakeReplayOptions &o, int n)
{
    return fnMix(n) < o.deadPerMille;
}

TFakeReplayKind fnFirstKind(const TFakeReplayOptions &o, int n)
{
    // Three neighbouring numbers share a dead kind: with the default options picture 71 is dead,
    // and (71 / 3) % 6 = 5 makes it Slow.
    return fnFirstDead(o, n) ? kDeadKinds[(n / 3) % 6] : TFakeReplayKind::Works;
}

bool fnHasSecond(const TFakeReplayOptions &o, int n)
{
    // Dead picture 71 gives 497 % 100 = 97, not below 90, so only its thumbnail is left. Of the
    // working ones, every third has a second candidate.
    return fnFirstDead(o, n) ? (n * 7) % 100 < o.secondPercent : n % 3 == 0;
}

QSize fnRealSize(int n, int k)
{
    // From 320x240 up to 719x539; picture 1 has 357x293 for its first candidate and 368x298 for
    // its second.
    return QSize(320 + (n * 37 + k * 11) % 400, 240 + (n * 53 + k * 5) % 300);
}

int fnHostOf(const TFakeReplayOptions &o, int n, int k)
{
    // With 16 hosts picture 3 uses r3 and r8: the step of 5 moves the second candidate to a host
    // of the other Range behaviour.
    return (n + k * 5) % o.hosts;
}

QByteArray fnPng(const QSize &size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(seed % 360, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// Pictures made once: a JPEG or PNG of its size, padded past the first bytes a check
// reads (a decoder stops at the picture's end and never sees the padding).
QByteArray fnBody(int n, int k, const QSize &size)
{
    static QMutex lock;
    static std::map<std::tuple<int, int, int, int>, QByteArray> made;
    const QMutexLocker g(&lock);
    QByteArray &body = made[{n, k, size.width(), size.height()}];
    if (body.isEmpty()) {
        // Numbers ending in 4 are PNG. The seed n * 4 + k keeps a picture's two JPEG candidates
        // apart.
        body = n % 10 == 4 ? fnPng(size, n) : fnMakeJpeg(size.width(), size.height(), false, n * 4 + k, 70);
        body.append(QByteArray(80 * 1024 + (n % 5) * 10 * 1024, '\0'));
    }
    return body;
}

QByteArray fnType(const QByteArray &body)
{
    return body.startsWith("\x89PNG") ? "image/png" : "image/jpeg";
}

// "bytes=0-N" as a check asks it; anything else is ignored, as many servers do.
TFakeResponse fnServe(const QByteArray &body, const QByteArray &type, bool honour, const QByteArray &range)
{
    // The whole body stands unless a well-formed range turns it into a 206 below; "bytes=0-"
    // without an end, or a list of ranges, does not parse as a number and gets the whole.
    TFakeResponse r = TFakeResponse::ok(body, type);
    if (!honour || !range.startsWith("bytes=0-"))
        return r;
    bool ok = false;
    const qint64 last = range.mid(8).toLongLong(&ok);
    if (!ok)
        return r;
    r.status = 206;
    // The end of a range is inclusive, hence the + 1: "bytes=0-1023" gives 1,024 bytes, or the
    // whole body when that is shorter.
    r.body = body.left(qsizetype(std::min<qint64>(last + 1, body.size())));
    r.addHeader("Content-Range",
                "bytes 0-" + QByteArray::number(r.body.size() - 1) + "/" + QByteArray::number(body.size()));
    return r;
}

} // namespace

QList<TFakeReplayPicture> fnFakeReplaySet(const TFakeReplayOptions &o, quint16 port)
{
    const QByteArray p = ":" + QByteArray::number(port);
    QList<TFakeReplayPicture> set;
    set.reserve(o.results);
    for (int n = 0; n < o.results; ++n) {
        TFakeReplayPicture picture;
        const int count = fnHasSecond(o, n) ? 2 : 1;
        for (int k = 0; k < count; ++k) {
            TFakeReplayCandidate c;
            const int host = fnHostOf(o, n, k);
            c.kind = k == 0 ? fnFirstKind(o, n) : TFakeReplayKind::Works;
            c.url = "http://r" + QByteArray::number(host) + ".localhost" + p + "/replay/" + QByteArray::number(n) +
                    "/" + QByteArray::number(k);
            c.rangeHonoured = host % 2 == 0;
            c.real = fnRealSize(n, k);
            c.announced = c.real;
            if (c.kind == TFakeReplayKind::Smaller) {
                c.announced = c.real * 4;
            } else if (c.kind == TFakeReplayKind::Placeholder) {
                c.real = kPlaceholder;
            }
            // fnBody makes and keeps the picture, so building the set pays for encoding every
            // working candidate and serving them later does not.
            if (c.kind == TFakeReplayKind::Works)
                c.bytes = fnBody(n, k, c.real).size();
            picture.candidates.append(c);
        }
        TFakeReplayCandidate thumb;
        thumb.url = "http://rt.localhost" + p + "/replay/thumb/" + QByteArray::number(n);
        thumb.real = kThumbnail;
        thumb.thumbnail = true;
        thumb.bytes = fnMakeJpeg(kThumbnail.width(), kThumbnail.height(), false, n).size();
        picture.candidates.append(thumb);
        // A dead first is followed by a second that works, or by the thumbnail.
        picture.works = picture.candidates[0].kind == TFakeReplayKind::Works ? 0 : 1;
        set.append(picture);
    }
    return set;
}

TFakeResponse fnFakeReplayAnswer(const TFakeReplayOptions &o, const QByteArray &path, const QByteArray &host,
                                 const QByteArray &range)
{
    // "r12.localhost:8080" yields 12, an even host; the rule must agree with rangeHonoured in the
    // set.
    const bool honour = host.startsWith('r') && host.mid(1, host.indexOf('.') - 1).toInt() % 2 == 0;
    if (path.startsWith("/replay/thumb/")) {
        const int n = path.mid(14).toInt();
        return fnServe(fnMakeJpeg(kThumbnail.width(), kThumbnail.height(), false, n), "image/jpeg", true, range);
    }
    if (path == "/replay/placeholder.png")
        return fnServe(fnPng(kPlaceholder, 0), "image/png", honour, range);
    const QList<QByteArray> parts = path.mid(8).split('/');
    const int n = parts.value(0).toInt();
    const int k = parts.value(1).toInt();
    // A second candidate that the set does not list is refused too, so that list and server agree.
    if (parts.size() != 2 || n < 0 || n >= o.results || k < 0 || k > 1 || (k == 1 && !fnHasSecond(o, n)))
        return TFakeResponse::error(404);
    const QSize real = fnRealSize(n, k);
    switch (k == 0 ? fnFirstKind(o, n) : TFakeReplayKind::Works) {
    case TFakeReplayKind::Works:
        break;
    case TFakeReplayKind::NotFound:
        return TFakeResponse::error(404, "<html><body>Not Found</body></html>");
    case TFakeReplayKind::Forbidden:
        return TFakeResponse::error(403, "<html><body>Hotlinking is not allowed</body></html>");
    case TFakeReplayKind::HtmlPage:
        return TFakeResponse::ok("<!DOCTYPE html>\n<html><head><title>Photo removed</title></head>"
                                 "<body><p>This photo is no longer available.</p></body></html>\n",
                                 "text/html; charset=utf-8");
    case TFakeReplayKind::Placeholder:
        return TFakeResponse::redirect("/replay/placeholder.png");
    case TFakeReplayKind::Smaller:
        break; // the results announce four times its size
    case TFakeReplayKind::Slow: {
        TFakeResponse r = TFakeResponse::ok(fnBody(n, k, real), "image/jpeg");
        r.dripMs = o.slowEveryMs;
        r.dripAfter = 200; // the head, then a byte now and then
        return r;
    }
    }
    const QByteArray body = fnBody(n, k, real);
    return fnServe(body, fnType(body), honour, range);
}
