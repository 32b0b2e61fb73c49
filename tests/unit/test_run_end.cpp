#include "core/RunEnd.h"

#include <gtest/gtest.h>

namespace
{

TRunEnd fnEnd(TRunEnd::TKind kind)
{
    TRunEnd end;
    end.kind = kind;
    return end;
}

TRunEnd fnNoPictures(int images)
{
    TRunEnd end = fnEnd(TRunEnd::TKind::NoPictures);
    end.images = images;
    return end;
}

TRunEnd fnThumbnailFailed(TRunEnd::TFailure failure, int status = 0, const QString &reason = {}, int attempts = 9)
{
    TRunEnd end = fnEnd(TRunEnd::TKind::ThumbnailFailed);
    end.address = "http://im0.localhost/i?id=7&u=a%2Fb";
    end.attempts = attempts;
    end.failure = failure;
    end.status = status;
    end.reason = reason;
    return end;
}

TRunEnd fnWithReason(TRunEnd::TKind kind, const QString &reason)
{
    TRunEnd end = fnEnd(kind);
    end.reason = reason;
    return end;
}

TRunEnd fnLimit(TRunEnd::TKind kind, qint64 limit)
{
    TRunEnd end = fnEnd(kind);
    end.limit = limit;
    return end;
}

// As the window words it after the clean-up: what the table kept and dropped.
TRunEnd fnCleaned(TRunEnd end, int kept, int dropped)
{
    end.kept = kept;
    end.dropped = dropped;
    return end;
}

TRunEnd fnLinksUnread(TRunEnd end, const QString &why)
{
    end.linksFailure = why;
    return end;
}

const QString kThumb = QStringLiteral("Поиск завершён: миниатюра http://im0.localhost/i?id=7&u=a%2Fb не загрузилась "
                                      "за 9 попыток, последняя причина: ");

} // namespace

struct RunEndCase {
    const char *name;
    TRunEnd end;
    QString text;
};

class RunEndText : public testing::TestWithParam<RunEndCase>
{
};

TEST_P(RunEndText, SaysHowTheRunEnded)
{
    const RunEndCase &c = GetParam();
    EXPECT_EQ(fnRunEndText(c.end).toStdString(), c.text.toStdString()) << c.name;
}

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

TEST(RunEndText, LongTextFromOutsideIsCut)
{
    TRunEnd end = fnWithReason(TRunEnd::TKind::Error, QString(5000, QLatin1Char('x')));
    const QString text = fnRunEndText(end);
    EXPECT_LT(text.size(), 400);
    EXPECT_TRUE(text.endsWith(QChar(0x2026)));

    end = fnThumbnailFailed(TRunEnd::TFailure::Connect);
    end.address = "http://im0.localhost/" + QByteArray(5000, 'a');
    EXPECT_LT(fnRunEndText(end).size(), 500);
}
