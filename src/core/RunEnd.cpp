#include "core/RunEnd.h"

#include "core/RussianText.h"

namespace
{

// A hint is read at a glance; an address of a page can be kilobytes long.
constexpr qsizetype kMaxOutsideText = 300;

QString fnOutside(const QString &text)
{
    return text.size() <= kMaxOutsideText ? text : text.left(kMaxOutsideText - 1) + QChar(0x2026);
}

// A reason from outside, with the browser engine's codes in words.
QString fnReason(const QString &text)
{
    return fnOutside(fnEngineErrorText(text));
}

QString fnFailureText(const TRunEnd &end)
{
    switch (end.failure) {
    case TRunEnd::TFailure::Address:
        return QStringLiteral("такой адрес не загружается");
    case TRunEnd::TFailure::Connect:
        return QStringLiteral("сервер не принял соединение");
    case TRunEnd::TFailure::TimeOut:
        return QStringLiteral("сервер не ответил вовремя");
    case TRunEnd::TFailure::Status:
        return QStringLiteral("сервер ответил кодом HTTP ") + QString::number(end.status);
    case TRunEnd::TFailure::Transfer:
        return QStringLiteral("передача оборвалась");
    case TRunEnd::TFailure::TooLarge:
        return QStringLiteral("ответ больше, чем бывает миниатюра");
    case TRunEnd::TFailure::Certificate:
        return QStringLiteral("сертификат сервера не прошёл проверку") +
               (end.reason.isEmpty() ? QString() : QStringLiteral(" (") + fnReason(end.reason) + QLatin1Char(')'));
    case TRunEnd::TFailure::Other:
        break;
    }
    return end.reason.isEmpty() ? QStringLiteral("ошибка загрузки") : fnReason(end.reason);
}

QString fnPictures(int n)
{
    return fnCount(n, "картинка", "картинки", "картинок");
}

QString fnFoundPictures(int n)
{
    return fnPlural(n, "найдена ", "найдено ", "найдено ") + fnPictures(n);
}

// How many pictures the run found and how many kept their source, when not all did.
QString fnDroppedText(const TRunEnd &end)
{
    const int found = end.kept + end.dropped;
    if (end.kept == 0)
        return fnFoundPictures(found) + QStringLiteral(", но ни одной ссылки на исходную картинку");
    return fnFoundPictures(found) + QStringLiteral(", ссылки на исходную картинку есть у ") +
           QString::number(end.kept) + QStringLiteral(", остальные убраны");
}

QString fnKindText(const TRunEnd &end)
{
    const bool dropped = end.kept >= 0 && end.dropped > 0;
    switch (end.kind) {
    case TRunEnd::TKind::Maximum:
        if (dropped)
            return QStringLiteral("Поиск завершён: ") + fnDroppedText(end);
        return QStringLiteral("Поиск завершён: набрано заданное число картинок");
    case TRunEnd::TKind::Stopped:
        if (dropped)
            return QStringLiteral("Поиск остановлен пользователем: ") + fnDroppedText(end);
        return QStringLiteral("Поиск остановлен пользователем");
    case TRunEnd::TKind::NoPictures:
        if (end.images <= 0)
            return QStringLiteral("Поиск завершён: на странице результатов нет изображений");
        if (end.images == 1)
            return QStringLiteral("Поиск завершён: на странице результатов одно изображение, "
                                  "и оно не прошло фильтр миниатюр сайта");
        return QStringLiteral("Поиск завершён: на странице результатов ") +
               fnCount(end.images, "изображение", "изображения", "изображений") +
               QStringLiteral(", ни одно не прошло фильтр миниатюр сайта");
    case TRunEnd::TKind::ThumbnailFailed:
        // Joined, not formatted: an address is full of "%2F" and the like.
        return QStringLiteral("Поиск завершён: миниатюра ") + fnOutside(QString::fromUtf8(end.address)) +
               QStringLiteral(" не загрузилась за ") + fnCount(end.attempts, "попытку", "попытки", "попыток") +
               QStringLiteral(", последняя причина: ") + fnFailureText(end);
    case TRunEnd::TKind::PageNotLoaded:
        if (end.reason.isEmpty())
            return QStringLiteral("Поиск завершён: страница результатов не загрузилась");
        return QStringLiteral("Поиск завершён: страница результатов не загрузилась (") + fnReason(end.reason) +
               QLatin1Char(')');
    case TRunEnd::TKind::PageTimedOut:
        return QStringLiteral("Поиск завершён: страница результатов не загрузилась за ") +
               fnCount(end.limit, "секунду", "секунды", "секунд");
    case TRunEnd::TKind::PageTooLarge:
        return QStringLiteral("Поиск завершён: страница результатов заняла больше ") + QString::number(end.limit) +
               QStringLiteral(" МБ памяти, её процесс остановлен");
    case TRunEnd::TKind::NoSite:
        return QStringLiteral("Поиск не выполнен: не выбран поисковый сайт");
    case TRunEnd::TKind::Error:
        return QStringLiteral("Поиск прерван ошибкой: ") + fnReason(end.reason);
    case TRunEnd::TKind::Detected:
        switch (end.detected) {
        case TRunEnd::TDetected::Captcha:
            return QStringLiteral("Сайт просит подтвердить, что вы не робот: ответьте на странице "
                                  "(\"Показать страницу\" в меню счётчика) и повторите поиск");
        case TRunEnd::TDetected::Consent:
            return QStringLiteral("Сайт просит согласия с его условиями: ответьте на странице "
                                  "(\"Показать страницу\" в меню счётчика) и повторите поиск");
        case TRunEnd::TDetected::NothingFound:
            return QStringLiteral("Поиск завершён: сайт ничего не нашёл по этому запросу");
        case TRunEnd::TDetected::ScriptsRequired:
            return QStringLiteral("Поиск завершён: сайт требует скрипты, которых страница не выполнила");
        case TRunEnd::TDetected::RateLimited:
            return QStringLiteral("Сайт ограничил число запросов: подождите несколько минут и повторите поиск");
        }
        break;
    case TRunEnd::TKind::ScriptFailed:
        return QStringLiteral("Поиск завершён: скрипт профиля не дал результатов (") + fnReason(end.reason) +
               QLatin1Char(')');
    }
    return {};
}

} // namespace

QString fnRunEndText(const TRunEnd &end)
{
    QString text = fnKindText(end);
    // An error's own words say what broke the run off.
    const bool toldDropped =
        end.kind == TRunEnd::TKind::Maximum || end.kind == TRunEnd::TKind::Stopped || end.kind == TRunEnd::TKind::Error;
    if (end.kept >= 0 && end.dropped > 0 && !toldDropped)
        text += fnPlural(end.dropped, "; убрана ", "; убраны ", "; убрано ") + fnPictures(end.dropped) +
                QStringLiteral(" без ссылки на исходную картинку");
    if (!end.linksFailure.isEmpty())
        text += QStringLiteral("; ссылки последней страницы не прочитаны (") + fnReason(end.linksFailure) +
                QLatin1Char(')');
    if (end.pageCut)
        text += QStringLiteral("; страница слишком велика, прочитано только её начало");
    return text;
}
