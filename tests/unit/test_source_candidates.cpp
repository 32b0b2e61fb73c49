/*
 * Tests the decisions about a picture's candidate addresses without a network: the order to try
 * them in, the one chosen, the verdict on the first bytes of an answer, and the JSON and CSV
 * record of the outcome. The ordering and record tests build finished results by hand, while the
 * head tests pass raw bytes and header values to fnJudgeSourceHead. Results belong to candidates
 * by index, so the two lists have to run in the same order.
 */
#include "core/BatchList.h"
#include "core/SourceCandidates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace
{

// Any letter but p, d and t, such as u, leaves the result as constructed, which counts as
// unchecked. A passed result gets a type but no size or length; a test that needs those sets them
// afterwards.
TSourceCheckResult fnState(char c)
{
    TSourceCheckResult r;
    switch (c) {
    case 'p':
        r.state = TSourceState::Passed;
        r.type = TPictureType::Png;
        break;
    case 'd': // dead for good: a page, an error answer
        r.state = TSourceState::Dead;
        r.reason = QStringLiteral("не картинка");
        break;
    case 't': // dead for now: a time-out
        r.state = TSourceState::Dead;
        r.reason = QStringLiteral("время ожидания истекло");
        // This keeps a dead candidate in the try order, behind all the others, where a plain dead
        // one is left out.
        r.mayRecover = true;
        break;
    default:
        break;
    }
    return r;
}

// One letter a candidate: p passed, u unchecked, d dead, t dead for now; fewer letters than
// candidates leave the rest unchecked.
TSourceCheckResults fnStates(const char *letters)
{
    TSourceCheckResults all;
    for (const char *c = letters; *c; ++c)
        all.append(fnState(*c));
    return all;
}

// In "dtp" candidate 0 is left out, 2 has passed and goes first, and 1 may recover and goes last,
// which gives {2, 1}. Within one group the candidates keep their own order, so "ttp" gives {2, 0,
// 1}.
TEST(SourceTryOrder, PassedThenUncheckedThenThoseThatMayRecoverNeverTheDead)
{
    struct Case {
        const char *states;
        // Given apart from the states because there may be fewer results than candidates: "d" with
        // 3 candidates gives {1, 2}.
        int candidates;
        QList<int> order;
        // The first passed index, or -1 when none has passed, even if some are still left to try,
        // as in "tdu".
        int chosen;
    } cases[] = {
        {"", 0, {}, -1},       {"", 3, {0, 1, 2}, -1}, {"puu", 3, {0, 1, 2}, 0}, {"dpu", 3, {1, 2}, 1},
        {"ddp", 3, {2}, 2},    {"dtp", 3, {2, 1}, 2},  {"tdu", 3, {2, 0}, -1},   {"ddd", 3, {}, -1},
        {"upd", 3, {1, 0}, 1}, {"dpp", 3, {1, 2}, 1},  {"d", 3, {1, 2}, -1},     {"ttp", 3, {2, 0, 1}, 2},
    };
    for (const Case &c : cases) {
        const TSourceCheckResults checks = fnStates(c.states);
        EXPECT_EQ(fnSourceTryOrder(c.candidates, checks), c.order) << c.states;
        EXPECT_EQ(fnChosenSource(checks), c.chosen) << c.states;
    }
}

// The type found by the check wins over the extension handed in, which is used when there is no
// type yet.
TEST(SourceTryOrder, ExtensionFollowsTheRealType)
{
    TSourceCheckResult png = fnState('p');
    EXPECT_EQ(fnSourceFileExtension(png, QStringLiteral("jpg")), QStringLiteral("png"));
    png.type = TPictureType::Webp;
    EXPECT_EQ(fnSourceFileExtension(png, QStringLiteral("jpg")), QStringLiteral("webp"));
    EXPECT_EQ(fnSourceFileExtension(fnState('u'), QStringLiteral("jpg")), QStringLiteral("jpg"));
}

TEST(SourceHead, LengthFromTheRangeTotalOrTheContentLength)
{
    // The total is the number after the slash. An unknown total and an unreadable header both give
    // -1.
    EXPECT_EQ(fnContentRangeTotal("bytes 0-65535/123456"), 123456);
    EXPECT_EQ(fnContentRangeTotal("bytes 0-65535/*"), -1);
    EXPECT_EQ(fnContentRangeTotal("garbage"), -1);
    // The explicit 10 keeps the literal's last zero byte. After the six-byte signature come the
    // width, 0x0140 = 320, and the height, 0x00f0 = 240, low byte first.
    const QByteArray gif = QByteArray("GIF89a\x40\x01\xf0\x00", 10) + QByteArray(20, '\0');
    // The content length of 30 covers the part sent, so the range's total of 5000 wins.
    EXPECT_EQ(fnJudgeSourceHead({}, gif, "bytes 0-29/5000", 30, false).length, 5000);
    EXPECT_EQ(fnJudgeSourceHead({}, gif, {}, 777, false).length, 777);
    const TSourceCheckResult r = fnJudgeSourceHead({}, gif, {}, -1, false);
    EXPECT_TRUE(r.passed());
    EXPECT_EQ(r.type, TPictureType::Gif);
    EXPECT_EQ(r.size, QSize(320, 240));
    EXPECT_EQ(r.length, -1);
}

// Without a redirect the area decides: 600x450 is 270,000 of 480,000 pixels and passes, while
// 200x150 is a sixteenth and fails. After a redirect the size has to be close to the announced
// one, so even the larger 1600x1200 is refused.
TEST(SourceHead, SizeAgainstTheAnnouncedOne)
{
    // A GIF's header is the shortest way to a picture of any size.
    const auto gif = [](int w, int h) {
        QByteArray b("GIF89a");
        // Two bytes for each side, low byte first: 800 is 0x0320 and goes in as 0x20, 0x03.
        b.append(char(w & 0xff)).append(char(w >> 8)).append(char(h & 0xff)).append(char(h >> 8));
        return b + QByteArray(20, '\0');
    };
    struct Case {
        QSize real, announced;
        bool redirected;
        const char *reason; // empty: passed
    } cases[] = {
        {{800, 600}, {800, 600}, false, ""},
        {{800, 600}, {}, false, ""},
        {{600, 800}, {800, 600}, false, ""}, // turned by its EXIF tag
        {{790, 600}, {800, 600}, true, ""},  // the same picture moved, sizes rounded
        {{600, 450}, {800, 600}, false, ""}, // a little smaller: still more than half the area
        {{200, 150}, {800, 600}, false, "картинка меньше заявленной"},
        {{161, 81}, {800, 600}, true, "переадресация на заглушку"},
        {{1600, 1200}, {800, 600}, true, "переадресация на заглушку"},
        {{161, 81}, {}, true, ""}, // nothing to hold it against
    };
    for (const Case &c : cases) {
        TSourceCandidate candidate;
        candidate.announced = c.announced;
        const TSourceCheckResult r =
            fnJudgeSourceHead(candidate, gif(c.real.width(), c.real.height()), {}, -1, c.redirected);
        EXPECT_EQ(r.reason, QString::fromUtf8(c.reason)) << c.real.width() << "x" << c.real.height();
        EXPECT_EQ(r.passed(), !*c.reason);
        // The size is reported for refused pictures as well as for passed ones.
        EXPECT_EQ(r.size, c.real);
    }
    // No status or content type is handed in, so the page is recognised by its bytes alone.
    EXPECT_EQ(fnJudgeSourceHead({}, "<!DOCTYPE html><html>", {}, -1, false).reason, QStringLiteral("не картинка"));
    EXPECT_EQ(fnJudgeSourceHead({}, {}, {}, 0, false).reason, QStringLiteral("пустой ответ"));
}

TEST(BatchList, RecordsTheCandidateUsedAndThoseThatFailed)
{
    TSourceCandidates candidates{{"https://a.example/1.jpg", {800, 600}, false},
                                 {"https://b.example/1.png", {800, 600}, false},
                                 {"https://t.example/th?id=1", {}, true}};
    // One dead, one passed, one unchecked: the second is used, and the unchecked thumbnail belongs
    // neither to the used nor to the failed.
    TSourceCheckResults checks{fnState('d'), fnState('p'), fnState('u')};
    checks[1].size = QSize(800, 600);
    checks[1].length = 123456;
    TPictureRecord r;
    r.n = 1;
    r.url = candidates[0].url;
    fnRecordSourceCheck(r, candidates, checks);
    EXPECT_EQ(r.used, "https://b.example/1.png");
    EXPECT_EQ(r.usedType, QStringLiteral("PNG"));

    const QJsonObject o = QJsonDocument::fromJson(fnPictureRecordJson(r)).object();
    EXPECT_EQ(o.value(QStringLiteral("used")).toString(), QStringLiteral("https://b.example/1.png"));
    EXPECT_FALSE(o.value(QStringLiteral("used_thumbnail")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("used_type")).toString(), QStringLiteral("PNG"));
    EXPECT_EQ(o.value(QStringLiteral("used_width")).toInt(), 800);
    EXPECT_EQ(o.value(QStringLiteral("used_height")).toInt(), 600);
    EXPECT_EQ(o.value(QStringLiteral("used_length")).toInteger(), 123456);
    const QJsonArray failed = o.value(QStringLiteral("failed")).toArray();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].toObject().value(QStringLiteral("url")).toString(), QStringLiteral("https://a.example/1.jpg"));
    EXPECT_EQ(failed[0].toObject().value(QStringLiteral("reason")).toString(), QStringLiteral("не картинка"));

    const QByteArray header = fnPictureRecordsCsvHeader();
    EXPECT_TRUE(header.endsWith(",file,used,used_thumbnail,used_type,used_width,used_height,used_length,failed\r\n"));
    const QByteArray row = fnPictureRecordCsv(r);
    EXPECT_TRUE(row.endsWith(",https://b.example/1.png,0,PNG,800,600,123456,https://a.example/1.jpg " +
                             QStringLiteral("не картинка").toUtf8() + "\r\n"))
        << row.toStdString();
    // No field of this row contains a comma, so equal counts mean equal numbers of columns.
    EXPECT_EQ(row.count(','), header.count(','));

    // Every candidate dead: the thumbnail is what is left, and each failure has its line.
    checks = {fnState('d'), fnState('t'), fnState('p')};
    // The same record is filled again, so the earlier failure has to be replaced: added to, the
    // list would hold three.
    fnRecordSourceCheck(r, candidates, checks);
    EXPECT_TRUE(r.usedThumbnail);
    EXPECT_EQ(r.failed.size(), 2);
    // fnState('p') sets no size or length, so those three columns are empty. Two failures put a
    // line break into the last field, which is why it opens with a quote.
    EXPECT_TRUE(fnPictureRecordCsv(r).contains(",1,PNG,,,,\"https://a.example/1.jpg "));
}

// JSON leaves the fields out, but a CSV row has to keep its columns. The seven of the check are
// then empty, used_thumbnail included, where a 0 would say that a full picture was used.
TEST(BatchList, NoCheckFieldsWithoutACheck)
{
    TPictureRecord r;
    r.url = "https://a.example/1.jpg";
    const QJsonObject o = QJsonDocument::fromJson(fnPictureRecordJson(r)).object();
    EXPECT_FALSE(o.contains(QStringLiteral("used")));
    EXPECT_FALSE(o.contains(QStringLiteral("failed")));
    const QByteArray row = fnPictureRecordCsv(r);
    EXPECT_TRUE(row.endsWith(",,,,,,\r\n")) << row.toStdString();
    EXPECT_EQ(row.count(','), fnPictureRecordsCsvHeader().count(','));
}

} // namespace
