/*
 * Checks how the end of a picture search is told to the user: as a Russian sentence by
 * fnRunEndText, as a level and an offered action by fnRunEndNotice, and as a short remark on one
 * service by fnServiceRemark. Small builders set a few fields and return the value, so the tables
 * can nest them and describe an end in one expression. Two parameterised suites run through those
 * tables, one for sentences and one for notices. Plain tests cover the cutting of long text and
 * searches over several services. The tests share no state that changes, so their order does not
 * matter.
 */
#include "core/RunEnd.h"

#include <gtest/gtest.h>

namespace
{

// The base of the other TRunEnd builders: whatever a case does not set keeps the default of
// TRunEnd, so a default changed there can alter many expected results at once.
TRunEnd fnEnd(TRunEnd::TKind kind)
{
    TRunEnd end;
    end.kind = kind;
    return end;
}

// images counts what the page held before the site's thumbnail filter, not what was kept. The
// sentence depends on it: 0 says the page has no images, 1 has wording of its own, and the cases
// from 3 up expect the number with the matching form of the noun.
TRunEnd fnNoPictures(int images)
{
    TRunEnd end = fnEnd(TRunEnd::TKind::NoPictures);
    end.images = images;
    return end;
}

// The default attempts and the fixed address must agree with kThumb, which spells both out;
// changing one of them here breaks the cases that build their text from it. In the sentences,
// status is quoted for TFailure::Status and reason for TFailure::Other.
TRunEnd fnThumbnailFailed(TRunEnd::TFailure failure, int status = 0, const QString &reason = {}, int attempts = 9)
{
    TRunEnd end = fnEnd(TRunEnd::TKind::ThumbnailFailed);
    // The ampersand and %2F must reach the sentence unchanged: decoding the address on the way
    // would turn a%2Fb into a/b and fail the comparison.
    end.address = "http://im0.localhost/i?id=7&u=a%2Fb";
    end.attempts = attempts;
    end.failure = failure;
    end.status = status;
    end.reason = reason;
    return end;
}

TRunEnd fnRedirectRefused(TRedirectRefusal refusal)
{
    // One attempt instead of nine, so these cases write the sentence out in full rather than use
    // kThumb. The expected reason is worded from the refusal; the 302 does not appear in it.
    TRunEnd end = fnThumbnailFailed(TRunEnd::TFailure::Redirect, 302, {}, 1);
    end.redirect = refusal;
    return end;
}

// What becomes of reason depends on the kind. Error shows it as given, while PageNotLoaded puts an
// engine code into words and keeps the code in brackets after them.
TRunEnd fnWithReason(TRunEnd::TKind kind, const QString &reason)
{
    TRunEnd end = fnEnd(kind);
    end.reason = reason;
    return end;
}

// limit carries no unit; the kind supplies it. 30 with PageTimedOut is told as 30 seconds, 1024
// with PageTooLarge as 1024 megabytes.
TRunEnd fnLimit(TRunEnd::TKind kind, qint64 limit)
{
    TRunEnd end = fnEnd(kind);
    end.limit = limit;
    return end;
}

// As the window words it after the clean-up: what the table kept and dropped.
TRunEnd fnCleaned(TRunEnd end, int kept, int dropped)
{
    // The sum of the two is the number found. With Maximum, 3 kept and 2 dropped must read as 5
    // found with links for 3, 0 and 3 as three found without a single link, while 3 and 0 add
    // nothing. After NoPictures, 4 and 1 mention just the one removed, and an Error says nothing
    // of either count.
    end.kept = kept;
    end.dropped = dropped;
    return end;
}

// The reason is added after the words on kept and dropped pictures and does not replace them. It
// also counts for the notice: a last page with 5 pictures kept is expected to give a warning when
// this is set.
TRunEnd fnLinksUnread(TRunEnd end, const QString &why)
{
    end.linksFailure = why;
    return end;
}

// onPage is shown as an ordinal just as given, with no shift by one: page 2 and onPage 4 read as
// "4-я на странице результатов 2". A case therefore passes positions counted from one.
TRunEnd fnPlaced(TRunEnd end, int page, int onPage)
{
    end.page = page;
    end.onPage = onPage;
    return end;
}

// One thumbnail left out while the search went on, unlike a failure that ended it. restOfPage
// chooses the closing words: true says the remaining thumbnails of the page were skipped as well,
// false that this one was.
TRunEnd::TGivenUp fnGivenUp(int page, int onPage, bool restOfPage)
{
    TRunEnd::TGivenUp given;
    given.page = page;
    given.onPage = onPage;
    // The place goes into the address too, so the expected text proves which entry of a list was
    // quoted: in a list with places 7, 9 and 1, th?id=7 can come from the first entry alone.
    given.address = "https://cdn.localhost/th?id=" + QByteArray::number(onPage);
    given.attempts = 9;
    given.failure = TRunEnd::TFailure::Status;
    given.status = 404;
    given.restOfPage = restOfPage;
    return given;
}

// The order of the list matters: the first entry is told in full and the others are just counted.
// With places 7, 9 and 1 the text describes the 7th and then says that 2 more did not load.
TRunEnd fnWithGivenUp(TRunEnd end, const QList<TRunEnd::TGivenUp> &givenUp)
{
    end.givenUp = givenUp;
    return end;
}

// For ends where one step with the site failed. Which fields are quoted varies with the kind:
// TokenMissing shows detail without site, NotRecognised shows site and, unless it is empty, detail
// in brackets, and Refused shows status and site but leaves out the detail i.js.
TRunEnd fnStep(TRunEnd::TKind kind, const QString &site, const QString &detail, int status = 0)
{
    TRunEnd end = fnEnd(kind);
    end.site = site;
    end.detail = detail;
    end.status = status;
    return end;
}

// Fits nine attempts alone, since the number also sets the form of the noun: one attempt needs "1
// попытку" where this has "9 попыток".
const QString kThumb = QStringLiteral("Поиск завершён: миниатюра http://im0.localhost/i?id=7&u=a%2Fb не загрузилась "
                                      "за 9 попыток, последняя причина: ");

} // namespace

// text is the whole expected sentence and not a part of it, so a case also fixes the punctuation
// and that nothing else follows. name serves the failure message.
struct RunEndCase {
    const char *name;
    TRunEnd end;
    QString text;
};

// Each row of the table runs as a test of its own, so one wrong sentence does not hide the others.
class RunEndText : public testing::TestWithParam<RunEndCase>
{
};

TEST_P(RunEndText, SaysHowTheRunEnded)
{
    const RunEndCase &c = GetParam();
    // Both sides become UTF-8 std::string, which gtest prints as text, so a mismatch in Russian
    // words can be read straight from the output.
    EXPECT_EQ(fnRunEndText(c.end).toStdString(), c.text.toStdString()) << c.name;
}

// Nouns follow the last two digits of their number: 3 изображения, 12 изображений, 21 изображение,
// and 112 again изображений because it ends in 12. Seconds follow the same rule in the accusative,
// hence 1 секунду, 22 секунды, 30 секунд. Text from outside goes in as it is, so the result is
// plain text and angle brackets in a reason stay. An empty reason needs its own outcome: a
// thumbnail falls back to general words, a page that did not load drops the brackets. Further
// facts join the main sentence after a semicolon.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunEndText,
    testing::Values(
        RunEndCase{"maximum", fnEnd(TRunEnd::TKind::Maximum),
                   QStringLiteral("Поиск завершён: набрано заданное число картинок")},
        RunEndCase{"stopped", fnEnd(TRunEnd::TKind::Stopped), QStringLiteral("Поиск остановлен пользователем")},
        RunEndCase{"page without images", fnNoPictures(0),
                   QStringLiteral("Поиск завершён: на странице результатов нет изображений")},
        RunEndCase{"one image, not a thumbnail", fnNoPictures(1),
                   QStringLiteral("Поиск завершён: на странице результатов одно изображение, и оно не прошло фильтр "
                                  "миниатюр сайта")},
        RunEndCase{"a few images", fnNoPictures(3),
                   QStringLiteral("Поиск завершён: на странице результатов 3 изображения, ни одно не прошло фильтр "
                                  "миниатюр сайта")},
        RunEndCase{"many images", fnNoPictures(12),
                   QStringLiteral("Поиск завершён: на странице результатов 12 изображений, ни одно не прошло фильтр "
                                  "миниатюр сайта")},
        RunEndCase{"twenty-one images", fnNoPictures(21),
                   QStringLiteral("Поиск завершён: на странице результатов 21 изображение, ни одно не прошло фильтр "
                                  "миниатюр сайта")},
        RunEndCase{"a hundred and twelve images", fnNoPictures(112),
                   QStringLiteral("Поиск завершён: на странице результатов 112 изображений, ни одно не прошло фильтр "
                                  "миниатюр сайта")},
        RunEndCase{"thumbnail: refused connection", fnThumbnailFailed(TRunEnd::TFailure::Connect),
                   kThumb + QStringLiteral("сервер не принял соединение")},
        RunEndCase{"thumbnail: time-out", fnThumbnailFailed(TRunEnd::TFailure::TimeOut),
                   kThumb + QStringLiteral("сервер не ответил вовремя")},
        RunEndCase{"thumbnail: HTTP status", fnThumbnailFailed(TRunEnd::TFailure::Status, 503),
                   kThumb + QStringLiteral("сервер ответил кодом HTTP 503")},
        RunEndCase{"thumbnail: broken off", fnThumbnailFailed(TRunEnd::TFailure::Transfer),
                   kThumb + QStringLiteral("передача оборвалась")},
        RunEndCase{"thumbnail: too large", fnThumbnailFailed(TRunEnd::TFailure::TooLarge),
                   kThumb + QStringLiteral("ответ больше, чем бывает миниатюра")},
        RunEndCase{"thumbnail: address", fnThumbnailFailed(TRunEnd::TFailure::Address),
                   kThumb + QStringLiteral("такой адрес не загружается")},
        RunEndCase{"thumbnail: other failure",
                   fnThumbnailFailed(TRunEnd::TFailure::Other, 0, QStringLiteral("disk <b>full</b>")),
                   kThumb + QStringLiteral("disk <b>full</b>")},
        RunEndCase{"thumbnail: other failure without text", fnThumbnailFailed(TRunEnd::TFailure::Other),
                   kThumb + QStringLiteral("ошибка загрузки")},
        RunEndCase{"thumbnail: one attempt", fnThumbnailFailed(TRunEnd::TFailure::Connect, 0, {}, 1),
                   QStringLiteral("Поиск завершён: миниатюра http://im0.localhost/i?id=7&u=a%2Fb не загрузилась за 1 "
                                  "попытку, последняя причина: сервер не принял соединение")},
        RunEndCase{"thumbnail: its place", fnPlaced(fnThumbnailFailed(TRunEnd::TFailure::Connect), 2, 4),
                   kThumb + QStringLiteral("сервер не принял соединение (4-я на странице результатов 2)")},
        RunEndCase{"maximum, one given up with the rest of its page",
                   fnWithGivenUp(fnEnd(TRunEnd::TKind::Maximum), {fnGivenUp(1, 4, true)}),
                   QStringLiteral("Поиск завершён: набрано заданное число картинок; на странице результатов 1 не "
                                  "загрузилась 4-я миниатюра (https://cdn.localhost/th?id=4) за 9 попыток, последняя "
                                  "причина: сервер ответил кодом HTTP 404; остальные миниатюры этой страницы "
                                  "пропущены")},
        RunEndCase{"last page, three left out",
                   fnWithGivenUp(fnCleaned(fnNoPictures(0), 30, 0),
                                 {fnGivenUp(2, 7, false), fnGivenUp(2, 9, false), fnGivenUp(3, 1, false)}),
                   QStringLiteral("Поиск завершён: на странице результатов нет изображений; на странице результатов 2 "
                                  "не загрузилась 7-я миниатюра (https://cdn.localhost/th?id=7) за 9 попыток, "
                                  "последняя причина: сервер ответил кодом HTTP 404; она пропущена; не загрузились "
                                  "ещё 2 миниатюры")},
        RunEndCase{"thumbnail: redirect to plain http", fnRedirectRefused(TRedirectRefusal::Insecure),
                   QStringLiteral("Поиск завершён: миниатюра http://im0.localhost/i?id=7&u=a%2Fb не загрузилась за 1 "
                                  "попытку, последняя причина: перенаправление на незащищённый адрес отклонено")},
        RunEndCase{"thumbnail: redirect to another site", fnRedirectRefused(TRedirectRefusal::OtherSite),
                   QStringLiteral("Поиск завершён: миниатюра http://im0.localhost/i?id=7&u=a%2Fb не загрузилась за 1 "
                                  "попытку, последняя причина: перенаправление на другой сайт отклонено")},
        RunEndCase{"thumbnail: too many redirects", fnRedirectRefused(TRedirectRefusal::TooMany),
                   QStringLiteral("Поиск завершён: миниатюра http://im0.localhost/i?id=7&u=a%2Fb не загрузилась за 1 "
                                  "попытку, последняя причина: слишком много перенаправлений")},
        RunEndCase{"page not loaded",
                   fnWithReason(TRunEnd::TKind::PageNotLoaded, QStringLiteral("net::ERR_CONNECTION_REFUSED")),
                   QStringLiteral("Поиск завершён: страница результатов не загрузилась (сервер не принял соединение "
                                  "(net::ERR_CONNECTION_REFUSED))")},
        RunEndCase{"page not loaded, no reason", fnEnd(TRunEnd::TKind::PageNotLoaded),
                   QStringLiteral("Поиск завершён: страница результатов не загрузилась")},
        RunEndCase{"page late, one second", fnLimit(TRunEnd::TKind::PageTimedOut, 1),
                   QStringLiteral("Поиск завершён: страница результатов не загрузилась за 1 секунду")},
        RunEndCase{"page late, a few seconds", fnLimit(TRunEnd::TKind::PageTimedOut, 22),
                   QStringLiteral("Поиск завершён: страница результатов не загрузилась за 22 секунды")},
        RunEndCase{"page late, many seconds", fnLimit(TRunEnd::TKind::PageTimedOut, 30),
                   QStringLiteral("Поиск завершён: страница результатов не загрузилась за 30 секунд")},
        RunEndCase{"page too large", fnLimit(TRunEnd::TKind::PageTooLarge, 1024),
                   QStringLiteral("Поиск завершён: страница результатов заняла больше 1024 МБ памяти, её процесс "
                                  "остановлен")},
        // Each step that fails has its own words.
        RunEndCase{"no session key",
                   fnStep(TRunEnd::TKind::TokenMissing, QStringLiteral("DuckDuckGo"), QStringLiteral("vqd")),
                   QStringLiteral("Поиск завершён: не найден ключ сеанса сайта (vqd)")},
        RunEndCase{"page not recognised", fnStep(TRunEnd::TKind::NotRecognised, QStringLiteral("Bing"), QString()),
                   QStringLiteral("Поиск завершён: страница сайта изменилась: профиль Bing её не распознал")},
        RunEndCase{
            "page not recognised, the script's words",
            fnStep(TRunEnd::TKind::NotRecognised, QStringLiteral("Яндекс (сейчас)"), QStringLiteral("нет data-state")),
            QStringLiteral("Поиск завершён: страница сайта изменилась: профиль Яндекс (сейчас) её не распознал "
                           "(нет data-state)")},
        RunEndCase{
            "later request refused as malformed",
            fnStep(TRunEnd::TKind::Refused, QStringLiteral("DuckDuckGo"), QStringLiteral("i.js"), 400),
            QStringLiteral("Поиск завершён: сайт отклонил запрос следующей страницы (код HTTP 400) как неверный: "
                           "профиль DuckDuckGo составил его не так, как ждёт сайт")},
        RunEndCase{
            "results, but no thumbnail",
            [] {
                // No builder covers this kind, so the value is made in place and the lambda is
                // called at once. It starts from a failed thumbnail because the sentence also
                // describes the last failure, with its address, nine attempts and HTTP 404. The
                // kind has to be replaced afterwards, and images gives the 35 thumbnails of the
                // page.
                TRunEnd end = fnThumbnailFailed(TRunEnd::TFailure::Status, 404);
                end.kind = TRunEnd::TKind::NoThumbnails;
                end.images = 35;
                return end;
            }(),
            QStringLiteral("Поиск завершён: результаты найдены, но ни одна из 35 миниатюр страницы не "
                           "загрузилась; последняя, http://im0.localhost/i?id=7&u=a%2Fb, за 9 попыток, последняя "
                           "причина: сервер ответил кодом HTTP 404")},
        RunEndCase{"only repeats", fnEnd(TRunEnd::TKind::OnlyRepeats),
                   QStringLiteral("Поиск завершён: следующие страницы сайта повторяют уже показанные картинки")},
        RunEndCase{"all shown", fnEnd(TRunEnd::TKind::AllShown),
                   QStringLiteral("Поиск завершён: сайт показал все найденные картинки")},
        RunEndCase{"no site", fnEnd(TRunEnd::TKind::NoSite),
                   QStringLiteral("Поиск не выполнен: не выбран поисковый сайт")},
        RunEndCase{"error", fnWithReason(TRunEnd::TKind::Error, QStringLiteral("JPEG error #53.")),
                   QStringLiteral("Поиск прерван ошибкой: JPEG error #53.")},
        RunEndCase{"maximum, all kept", fnCleaned(fnEnd(TRunEnd::TKind::Maximum), 3, 0),
                   QStringLiteral("Поиск завершён: набрано заданное число картинок")},
        RunEndCase{"maximum, none with a source", fnCleaned(fnEnd(TRunEnd::TKind::Maximum), 0, 3),
                   QStringLiteral("Поиск завершён: найдено 3 картинки, но ни одной ссылки на исходную картинку")},
        RunEndCase{"maximum, one found without a source", fnCleaned(fnEnd(TRunEnd::TKind::Maximum), 0, 1),
                   QStringLiteral("Поиск завершён: найдена 1 картинка, но ни одной ссылки на исходную картинку")},
        RunEndCase{"maximum, some without a source", fnCleaned(fnEnd(TRunEnd::TKind::Maximum), 3, 2),
                   QStringLiteral("Поиск завершён: найдено 5 картинок, ссылки на исходную картинку есть у 3, "
                                  "остальные убраны")},
        RunEndCase{"stopped, none with a source", fnCleaned(fnEnd(TRunEnd::TKind::Stopped), 0, 2),
                   QStringLiteral("Поиск остановлен пользователем: найдено 2 картинки, но ни одной ссылки на "
                                  "исходную картинку")},
        RunEndCase{"later page without thumbnails, some dropped", fnCleaned(fnNoPictures(0), 4, 1),
                   QStringLiteral("Поиск завершён: на странице результатов нет изображений; убрана 1 картинка без "
                                  "ссылки на исходную картинку")},
        RunEndCase{"error, some dropped",
                   fnCleaned(fnWithReason(TRunEnd::TKind::Error, QStringLiteral("JPEG error #53.")), 5, 2),
                   QStringLiteral("Поиск прерван ошибкой: JPEG error #53.")},
        RunEndCase{
            "stopped, links not read",
            fnCleaned(fnLinksUnread(fnEnd(TRunEnd::TKind::Stopped), QStringLiteral("Страница не ответила")), 4, 3),
            QStringLiteral("Поиск остановлен пользователем: найдено 7 картинок, ссылки на исходную картинку "
                           "есть у 4, остальные убраны; ссылки последней страницы не прочитаны (Страница не "
                           "ответила)")}));

// Registered as RunEndText, while the rows of the table run as Cases/RunEndText, so the filter
// RunEndText.* selects this test without them.
TEST(RunEndText, LongTextFromOutsideIsCut)
{
    // An Error puts its reason last, so a cut reason must leave the ellipsis U+2026 as the final
    // character. The 5000 characters have to come out below 400 with the opening words included;
    // the exact length is left open.
    TRunEnd end = fnWithReason(TRunEnd::TKind::Error, QString(5000, QLatin1Char('x')));
    const QString text = fnRunEndText(end);
    EXPECT_LT(text.size(), 400);
    EXPECT_TRUE(text.endsWith(QChar(0x2026)));

    end = fnThumbnailFailed(TRunEnd::TFailure::Connect);
    // Here the long part stands in the middle, with the attempts and the reason after it, so the
    // last character tells nothing and just the length is checked, against a wider bound.
    end.address = "http://im0.localhost/" + QByteArray(5000, 'a');
    EXPECT_LT(fnRunEndText(end).size(), 500);
}

// level and action are expected separately because neither follows from the other: a Warning comes
// with ShowPage for a captcha but with None for a rate limit, an Error with Repeat for a time-out
// but with None for a 404.
struct NoticeCase {
    const char *name;
    TRunEnd end;
    TRunEndNotice::TLevel level;
    TRunEndNotice::TAction action;
};

// kept matters even when the site itself reports the end: NothingFound with 40 pictures kept is an
// ordinary last page and shows nothing, while with 0 it gives Information.
TRunEnd fnDetected(TRunEnd::TDetected detected, int kept = 0)
{
    TRunEnd end = fnCleaned(fnEnd(TRunEnd::TKind::Detected), kept, 0);
    end.detected = detected;
    return end;
}

// A cut page raises a Maximum with 10 pictures kept from None to Warning, but a search the user
// stopped stays at None.
TRunEnd fnCut(TRunEnd end)
{
    end.pageCut = true;
    return end;
}

class RunEndNotice : public testing::TestWithParam<NoticeCase>
{
};

// An ordinary end shows nothing; one the user should know of says how grave it is, and
// offers what helps.
TEST_P(RunEndNotice, OnlyEndsThatNeedTheUserAreShown)
{
    const NoticeCase &c = GetParam();
    const TRunEndNotice notice = fnRunEndNotice(c.end);
    // The casts make a mismatch print as two plain numbers.
    EXPECT_EQ(int(notice.level), int(c.level)) << c.name;
    EXPECT_EQ(int(notice.action), int(c.action)) << c.name;
}

using TLevel = TRunEndNotice::TLevel;
using TAction = TRunEndNotice::TAction;

// The kind alone does not settle the level. Maximum with 10 kept is silent, but with 0 kept and 3
// dropped it is a Warning; NoPictures with 40 kept is silent, but with 0 it is Information.
// Stopped stays silent in each of its rows, even with nothing kept. Repeat is expected for the two
// time-outs, and ShowPage for captcha and consent, also when 20 pictures are already kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunEndNotice,
    testing::Values(
        NoticeCase{"maximum", fnCleaned(fnEnd(TRunEnd::TKind::Maximum), 10, 0), TLevel::None, TAction::None},
        NoticeCase{"stopped", fnCleaned(fnEnd(TRunEnd::TKind::Stopped), 3, 0), TLevel::None, TAction::None},
        // A service that has shown all it found ends as a last page does.
        NoticeCase{"all shown", fnCleaned(fnEnd(TRunEnd::TKind::AllShown), 30, 0), TLevel::None, TAction::None},
        NoticeCase{"only repeats", fnCleaned(fnEnd(TRunEnd::TKind::OnlyRepeats), 30, 0), TLevel::None, TAction::None},
        NoticeCase{"stopped, none kept", fnCleaned(fnEnd(TRunEnd::TKind::Stopped), 0, 4), TLevel::None, TAction::None},
        NoticeCase{"no more pages", fnCleaned(fnNoPictures(1), 40, 0), TLevel::None, TAction::None},
        NoticeCase{"no more results, the site says", fnDetected(TRunEnd::TDetected::NothingFound, 40), TLevel::None,
                   TAction::None},
        NoticeCase{"maximum, thumbnails given up",
                   fnWithGivenUp(fnCleaned(fnEnd(TRunEnd::TKind::Maximum), 10, 0), {fnGivenUp(1, 2, false)}),
                   TLevel::None, TAction::None},
        NoticeCase{"nothing found", fnCleaned(fnNoPictures(1), 0, 0), TLevel::Information, TAction::None},
        NoticeCase{"nothing found, the site says", fnDetected(TRunEnd::TDetected::NothingFound), TLevel::Information,
                   TAction::None},
        NoticeCase{"captcha", fnDetected(TRunEnd::TDetected::Captcha), TLevel::Warning, TAction::ShowPage},
        NoticeCase{"consent", fnDetected(TRunEnd::TDetected::Consent, 20), TLevel::Warning, TAction::ShowPage},
        NoticeCase{"rate limit", fnDetected(TRunEnd::TDetected::RateLimited), TLevel::Warning, TAction::None},
        NoticeCase{"scripts required", fnDetected(TRunEnd::TDetected::ScriptsRequired), TLevel::Warning, TAction::None},
        NoticeCase{"page timed out", fnCleaned(fnLimit(TRunEnd::TKind::PageTimedOut, 30), 20, 0), TLevel::Error,
                   TAction::Repeat},
        NoticeCase{"thumbnail timed out", fnThumbnailFailed(TRunEnd::TFailure::TimeOut), TLevel::Error,
                   TAction::Repeat},
        NoticeCase{"thumbnail refused", fnThumbnailFailed(TRunEnd::TFailure::Status, 404), TLevel::Error,
                   TAction::None},
        NoticeCase{"certificate refused", fnThumbnailFailed(TRunEnd::TFailure::Certificate), TLevel::Error,
                   TAction::None},
        NoticeCase{"page not loaded", fnEnd(TRunEnd::TKind::PageNotLoaded), TLevel::Error, TAction::None},
        NoticeCase{"page too large", fnLimit(TRunEnd::TKind::PageTooLarge, 1024), TLevel::Error, TAction::None},
        NoticeCase{"script failed", fnWithReason(TRunEnd::TKind::ScriptFailed, QStringLiteral("x")), TLevel::Error,
                   TAction::None},
        NoticeCase{"error", fnWithReason(TRunEnd::TKind::Error, QStringLiteral("JPEG error #53.")), TLevel::Error,
                   TAction::None},
        NoticeCase{"no site", fnEnd(TRunEnd::TKind::NoSite), TLevel::Warning, TAction::None},
        NoticeCase{"maximum, page cut", fnCut(fnCleaned(fnEnd(TRunEnd::TKind::Maximum), 10, 0)), TLevel::Warning,
                   TAction::None},
        NoticeCase{"last page, links unread",
                   fnLinksUnread(fnCleaned(fnNoPictures(0), 5, 3), QStringLiteral("Страница не ответила")),
                   TLevel::Warning, TAction::None},
        NoticeCase{"maximum, none kept", fnCleaned(fnEnd(TRunEnd::TKind::Maximum), 0, 3), TLevel::Warning,
                   TAction::None},
        NoticeCase{"stopped, page cut", fnCut(fnCleaned(fnEnd(TRunEnd::TKind::Stopped), 10, 0)), TLevel::None,
                   TAction::None}));

namespace
{

// found is the number shown beside the service's name; it is passed separately and is not copied
// into the kept count of own.
TServiceAccount fnAccount(const char *service, int found, const TRunEnd &own)
{
    const QString remark = fnServiceRemark(own);
    // A service without a remark gets a default notice, and fnRunEndNotice rates just those that
    // have one. Thus an ordinary service end cannot raise the notice of the whole search. The
    // members are filled by position, so their order must match TServiceAccount.
    return {QString::fromUtf8(service), found, remark, remark.isEmpty() ? TRunEndNotice() : fnRunEndNotice(own)};
}

} // namespace

// A search over several services tells what each did, a failed one among them, and how
// many were joined; its notice is the gravest of theirs.
TEST(ServicesAccount, SaysWhatEachServiceDid)
{
    // With services filled in, the kind supplies just the opening words. The usual sentence on the
    // maximum being reached gives way to the list of services.
    TRunEnd end = fnEnd(TRunEnd::TKind::Maximum);
    end.services = {fnAccount("Bing", 120, fnEnd(TRunEnd::TKind::Maximum)),
                    fnAccount("DuckDuckGo", 80, fnDetected(TRunEnd::TDetected::RateLimited)),
                    fnAccount("Яндекс", 100, fnEnd(TRunEnd::TKind::AllShown))};
    // Told as a number of its own and not subtracted from the services' counts, which stay 120, 80
    // and 100.
    end.merged = 64;
    EXPECT_EQ(fnRunEndText(end).toStdString(), "Поиск завершён: Bing: 120, DuckDuckGo: 80 (ограничил число запросов), "
                                               "Яндекс: 100; одинаковых объединено: 64");
    // The rate limit alone raises the level here: the other two services have no remark and so
    // carry default notices.
    EXPECT_EQ(fnRunEndNotice(end).level, TRunEndNotice::TLevel::Warning);
    EXPECT_EQ(fnRunEndNotice(end).action, TRunEndNotice::TAction::None);

    // A captcha offers its page, whatever came after it.
    end.services[2] = fnAccount("Яндекс", 0, fnDetected(TRunEnd::TDetected::Captcha));
    // The same value is used again, so the other two services stay as they were while the opening
    // changes to that of a stopped search.
    end.kind = TRunEnd::TKind::Stopped;
    // Zero is still told: the text keeps its closing part with 0 instead of leaving it out.
    end.merged = 0;
    EXPECT_EQ(fnRunEndText(end).toStdString(),
              "Поиск остановлен пользователем: Bing: 120, DuckDuckGo: 80 (ограничил число запросов), "
              "Яндекс: 0 (просит подтвердить, что вы не робот); одинаковых объединено: 0");
    // The rate limit before it is a Warning as well, but with no action. Between equal levels the
    // action must therefore come from the service that has one, not simply from the first in the
    // list.
    EXPECT_EQ(fnRunEndNotice(end).action, TRunEndNotice::TAction::ShowPage);

    // Every service as ordinary as can be: nothing to tell above the table.
    end.services = {fnAccount("Bing", 10, fnEnd(TRunEnd::TKind::Maximum)),
                    fnAccount("DuckDuckGo", 10, fnEnd(TRunEnd::TKind::OnlyRepeats))};
    // The kind is still Stopped from the step above, and neither service adds anything to raise
    // the level.
    EXPECT_EQ(fnRunEndNotice(end).level, TRunEndNotice::TLevel::None);
}

// An empty remark means the service ended in the ordinary way, and fnAccount relies on that when
// it chooses a notice. A page whose 3 images all failed the filter counts as ordinary too.
TEST(ServicesAccount, RemarksInAFewWords)
{
    // The last two rows lose different openings, "Поиск завершён: " and "Поиск не выполнен: ", so
    // cutting one fixed prefix would not do. Error has a shorter form of its own instead.
    const struct {
        TRunEnd end;
        const char *remark;
    } cases[] = {
        {fnEnd(TRunEnd::TKind::Maximum), ""},
        {fnEnd(TRunEnd::TKind::AllShown), ""},
        {fnNoPictures(3), ""},
        {fnEnd(TRunEnd::TKind::Stopped), "остановлен"},
        {fnDetected(TRunEnd::TDetected::Captcha), "просит подтвердить, что вы не робот"},
        {fnDetected(TRunEnd::TDetected::Consent), "просит согласия с его условиями"},
        {fnDetected(TRunEnd::TDetected::NothingFound), "ничего не нашёл"},
        {fnDetected(TRunEnd::TDetected::RateLimited), "ограничил число запросов"},
        {fnWithReason(TRunEnd::TKind::Error, QStringLiteral("нет памяти")), "ошибка: нет памяти"},
        // Any other end in the words of a search's own, without their opening.
        {fnWithReason(TRunEnd::TKind::PageNotLoaded, QStringLiteral("сбой")),
         "страница результатов не загрузилась (сбой)"},
        {fnEnd(TRunEnd::TKind::NoSite), "не выбран поисковый сайт"},
    };
    // The rows have no names, so a failure prints the number of the kind. The four Detected rows
    // share one number and are told apart by the remark printed with it.
    for (const auto &c : cases)
        EXPECT_EQ(fnServiceRemark(c.end).toStdString(), c.remark) << int(c.end.kind);
}
