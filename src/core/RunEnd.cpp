/*
 * Turns the record of how a search run ended into a sentence for the user, a short remark for one
 * service, and a notice with a level and an action. fnRunEndText takes the sentence for the kind
 * of end from fnKindText and appends details, unless the run covered several services, when
 * fnServicesText lists their counts instead. fnServiceRemark uses fnKindText too and strips its
 * opening words, so those openings must stay the same in both places. fnRunEndNotice judges the
 * same record separately, without looking at the text. Nothing here keeps state between calls.
 */
#include "core/RunEnd.h"

#include "core/RussianText.h"

#include <QStringList>

namespace
{

// A hint is read at a glance; an address of a page can be kilobytes long.
constexpr qsizetype kMaxOutsideText = 300;

QString fnOutside(const QString &text)
{
    // The ellipsis counts towards the limit: a text of 301 characters keeps its first 299 and ends
    // up 300 long.
    return text.size() <= kMaxOutsideText ? text : text.left(kMaxOutsideText - 1) + QChar(0x2026);
}

// A reason from outside, with the browser engine's codes in words.
QString fnReason(const QString &text)
{
    // Translated before it is shortened, so that the engine's code is still whole when it is
    // looked up and the limit applies to the words shown.
    return fnOutside(fnEngineErrorText(text));
}

// Takes the four fields apart from their owner, because both a run's end and each thumbnail given
// up on carry them. The status matters only for Status and the redirect only for Redirect; the
// reason is shown for Certificate and Other.
QString fnFailureText(TRunEnd::TFailure failure, int status, const QString &reason, TRedirectRefusal redirect)
{
    switch (failure) {
    case TRunEnd::TFailure::Address:
        return QStringLiteral("такой адрес не загружается");
    case TRunEnd::TFailure::Connect:
        return QStringLiteral("сервер не принял соединение");
    case TRunEnd::TFailure::TimeOut:
        return QStringLiteral("сервер не ответил вовремя");
    case TRunEnd::TFailure::Status:
        return QStringLiteral("сервер ответил кодом HTTP ") + QString::number(status);
    case TRunEnd::TFailure::Transfer:
        return QStringLiteral("передача оборвалась");
    case TRunEnd::TFailure::TooLarge:
        return QStringLiteral("ответ больше, чем бывает миниатюра");
    case TRunEnd::TFailure::Certificate:
        return QStringLiteral("сертификат сервера не прошёл проверку") +
               (reason.isEmpty() ? QString() : QStringLiteral(" (") + fnReason(reason) + QLatin1Char(')'));
    case TRunEnd::TFailure::Redirect:
        return fnRedirectRefusalText(redirect);
    case TRunEnd::TFailure::Other:
        break;
    }
    // Reached by Other: the outside reason is all there is to tell, with a general phrase when
    // even that is empty.
    return reason.isEmpty() ? QStringLiteral("ошибка загрузки") : fnReason(reason);
}

QString fnFailureText(const TRunEnd &end)
{
    return fnFailureText(end.failure, end.status, end.reason, end.redirect);
}

QString fnAttempts(int attempts)
{
    return QString::number(attempts) + QLatin1Char(' ') + fnPlural(attempts, "попытку", "попытки", "попыток");
}

// "4-я на странице результатов 2": where a thumbnail was, as far as it is known.
QString fnPlaceOnPage(int page, int onPage)
{
    // A number of 0 or less means unknown and its part is left out. Page 2 alone gives "на
    // странице результатов 2"; with both unknown the result is empty, so the caller checks before
    // adding brackets.
    QString place;
    if (onPage > 0)
        place = QString::number(onPage) + QStringLiteral("-я");
    if (page > 0)
        place += (place.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("на странице результатов ") +
                 QString::number(page);
    return place;
}

// A thumbnail the run went on past: the first one in full, how many more in a word.
QString fnGivenUpText(const QList<TRunEnd::TGivenUp> &givenUp)
{
    // Empty in, empty out, which lets fnRunEndText append the result without a check. Otherwise
    // the text opens with a semicolon, as it continues a sentence.
    if (givenUp.isEmpty())
        return {};
    const TRunEnd::TGivenUp &first = givenUp.first();
    QString text = QStringLiteral("; ");
    if (first.page > 0)
        text += QStringLiteral("на странице результатов ") + QString::number(first.page) + QLatin1Char(' ');
    text += QStringLiteral("не загрузилась ") +
            (first.onPage > 0 ? QString::number(first.onPage) + QStringLiteral("-я ") : QString()) +
            QStringLiteral("миниатюра (") + fnOutside(QString::fromUtf8(first.address)) + QStringLiteral(") за ") +
            fnAttempts(first.attempts) + QStringLiteral(", последняя причина: ") +
            fnFailureText(first.failure, first.status, first.reason, first.redirect) +
            (first.restOfPage ? QStringLiteral("; остальные миниатюры этой страницы пропущены")
                              : QStringLiteral("; она пропущена"));
    // The first one is already described, so four entries leave 3: "; не загрузились ещё 3
    // миниатюры". A single entry adds nothing.
    const int more = int(givenUp.size()) - 1;
    if (more > 0)
        text += QStringLiteral("; не загрузились ещё ") + QString::number(more) + QLatin1Char(' ') +
                fnPlural(more, "миниатюра", "миниатюры", "миниатюр");
    return text;
}

QString fnPictures(int n)
{
    return fnCount(n, "картинка", "картинки", "картинок");
}

QString fnFoundPictures(int n)
{
    // The verb has to agree with the number as well as the noun: "найдена 1 картинка", but
    // "найдено 5 картинок".
    return fnPlural(n, "найдена ", "найдено ", "найдено ") + fnPictures(n);
}

// How many pictures the run found and how many kept their source, when not all did.
QString fnDroppedText(const TRunEnd &end)
{
    // Valid only when kept is not negative, which fnKindText checks before calling. With 30 kept
    // and 12 dropped the text speaks of 42 found and 30 with a source.
    const int found = end.kept + end.dropped;
    if (end.kept == 0)
        return fnFoundPictures(found) + QStringLiteral(", но ни одной ссылки на исходную картинку");
    return fnFoundPictures(found) + QStringLiteral(", ссылки на исходную картинку есть у ") +
           QString::number(end.kept) + QStringLiteral(", остальные убраны");
}

// Gives the main sentence for one search. fnServiceRemark cuts off "Поиск завершён: " and "Поиск
// не выполнен: ", so a new sentence that opens differently would appear there in full.
QString fnKindText(const TRunEnd &end)
{
    // A negative kept means the clean-up gave no count, and then nothing is said about dropped
    // pictures. Only Maximum and Stopped use this here; for other kinds fnRunEndText adds the
    // number.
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
        // Zero, one and several images need separate sentences: the first has nothing for a filter
        // to reject, and the second speaks of the image in the singular.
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
        // Without a reason the sentence ends early, so that no empty brackets are left.
        if (end.reason.isEmpty())
            return QStringLiteral("Поиск завершён: страница результатов не загрузилась");
        return QStringLiteral("Поиск завершён: страница результатов не загрузилась (") + fnReason(end.reason) +
               QLatin1Char(')');
    case TRunEnd::TKind::PageTimedOut:
        // The limit is in seconds here, but in megabytes for PageTooLarge; the kind decides how
        // the field is read.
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
        // Each known value returns its own sentence. The break after this switch is reached only
        // by a value outside the enumeration, and leads to the empty string at the end.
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
    case TRunEnd::TKind::TokenMissing:
        return QStringLiteral("Поиск завершён: не найден ключ сеанса сайта") +
               (end.detail.isEmpty() ? QString() : QStringLiteral(" (") + fnOutside(end.detail) + QLatin1Char(')'));
    case TRunEnd::TKind::NotRecognised:
        return QStringLiteral("Поиск завершён: страница сайта изменилась: профиль ") + fnOutside(end.site) +
               QStringLiteral(" её не распознал") +
               (end.detail.isEmpty() ? QString() : QStringLiteral(" (") + fnOutside(end.detail) + QLatin1Char(')'));
    case TRunEnd::TKind::Refused:
        // The HTTP code is mentioned only when there is one; a status of 0 or less drops the
        // brackets.
        return QStringLiteral("Поиск завершён: сайт отклонил запрос следующей страницы") +
               (end.status > 0 ? QStringLiteral(" (код HTTP ") + QString::number(end.status) + QLatin1Char(')')
                               : QString()) +
               QStringLiteral(" как неверный: профиль ") + fnOutside(end.site) +
               QStringLiteral(" составил его не так, как ждёт сайт");
    case TRunEnd::TKind::NoThumbnails:
        // After "из" the noun is in the genitive, so the second and third forms are the same: 21
        // gives "21 миниатюры", while 22 and 25 both take "миниатюр". The address, attempts and
        // cause describe the last thumbnail tried.
        return QStringLiteral("Поиск завершён: результаты найдены, но ни одна из ") + QString::number(end.images) +
               QLatin1Char(' ') + fnPlural(end.images, "миниатюры", "миниатюр", "миниатюр") +
               QStringLiteral(" страницы не загрузилась; последняя, ") + fnOutside(QString::fromUtf8(end.address)) +
               QStringLiteral(", за ") + QString::number(end.attempts) + QLatin1Char(' ') +
               fnPlural(end.attempts, "попытку", "попытки", "попыток") + QStringLiteral(", последняя причина: ") +
               fnFailureText(end);
    case TRunEnd::TKind::OnlyRepeats:
        return QStringLiteral("Поиск завершён: следующие страницы сайта повторяют уже показанные картинки");
    case TRunEnd::TKind::AllShown:
        return QStringLiteral("Поиск завершён: сайт показал все найденные картинки");
    case TRunEnd::TKind::ScriptFailed:
        return QStringLiteral("Поиск завершён: скрипт профиля не дал результатов (") + fnReason(end.reason) +
               QLatin1Char(')');
    }
    return {};
}

// "Bing: 120, DuckDuckGo: 80 (ограничил число запросов); одинаковых объединено: 64"
QString fnServicesText(const TRunEnd &end)
{
    // One part per service, in the order of the list, and a service without a remark gets no
    // brackets. Service names are shortened like other text from outside.
    QStringList parts;
    for (const TServiceAccount &account : end.services)
        parts.append(fnOutside(account.service) + QStringLiteral(": ") + QString::number(account.found) +
                     (account.remark.isEmpty() ? QString() : QStringLiteral(" (") + account.remark + QLatin1Char(')')));
    // The run's own kind affects only the opening: Stopped has its own, and any other kind counts
    // as finished. How each service ended is told by its remark.
    return (end.kind == TRunEnd::TKind::Stopped ? QStringLiteral("Поиск остановлен пользователем: ")
                                                : QStringLiteral("Поиск завершён: ")) +
           parts.join(QStringLiteral(", ")) + QStringLiteral("; одинаковых объединено: ") + QString::number(end.merged);
}

} // namespace

// Gives the words that can stand in brackets after a service's count. Ordinary ends give an empty
// string, since the count already says enough; frequent special ends have short wordings, and the
// rest borrow from fnKindText.
QString fnServiceRemark(const TRunEnd &end)
{
    switch (end.kind) {
    case TRunEnd::TKind::Maximum:
    case TRunEnd::TKind::OnlyRepeats:
    case TRunEnd::TKind::AllShown:
    case TRunEnd::TKind::NoPictures:
        return {};
    case TRunEnd::TKind::Stopped:
        return QStringLiteral("остановлен");
    case TRunEnd::TKind::Detected:
        switch (end.detected) {
        case TRunEnd::TDetected::Captcha:
            return QStringLiteral("просит подтвердить, что вы не робот");
        case TRunEnd::TDetected::Consent:
            return QStringLiteral("просит согласия с его условиями");
        case TRunEnd::TDetected::NothingFound:
            return QStringLiteral("ничего не нашёл");
        case TRunEnd::TDetected::ScriptsRequired:
            return QStringLiteral("требует скрипты");
        case TRunEnd::TDetected::RateLimited:
            return QStringLiteral("ограничил число запросов");
        }
        break;
    case TRunEnd::TKind::Error:
        // Worded here because fnKindText opens an error with "Поиск прерван ошибкой: ", which is
        // not among the openings removed below.
        return QStringLiteral("ошибка: ") + fnReason(end.reason);
    // The remaining kinds, and any added later, take their text from fnKindText.
    default:
        break;
    }
    // The words of a search's own end, without its opening.
    QString text = fnKindText(end);
    // At most one opening is removed: for TokenMissing, "Поиск завершён: не найден ключ сеанса
    // сайта" becomes "не найден ключ сеанса сайта". A text with neither opening is returned whole.
    for (const QString &prefix : {QStringLiteral("Поиск завершён: "), QStringLiteral("Поиск не выполнен: ")}) {
        if (text.startsWith(prefix))
            return text.mid(prefix.size());
    }
    return text;
}

QString fnRunEndText(const TRunEnd &end)
{
    // The list of services replaces the whole sentence, so the details appended below are not
    // shown for such a run.
    if (!end.services.isEmpty())
        return fnServicesText(end);
    QString text = fnKindText(end);
    // Which thumbnail of which page it was.
    if (end.kind == TRunEnd::TKind::ThumbnailFailed && (end.page > 0 || end.onPage > 0))
        text += QStringLiteral(" (") + fnPlaceOnPage(end.page, end.onPage) + QLatin1Char(')');
    // An error's own words say what broke the run off.
    const bool toldDropped =
        end.kind == TRunEnd::TKind::Maximum || end.kind == TRunEnd::TKind::Stopped || end.kind == TRunEnd::TKind::Error;
    // Maximum and Stopped already gave these numbers in fnKindText, and repeating them would tell
    // the user twice. For one dropped picture this adds "; убрана 1 картинка без ссылки на
    // исходную картинку".
    if (end.kept >= 0 && end.dropped > 0 && !toldDropped)
        text += fnPlural(end.dropped, "; убрана ", "; убраны ", "; убрано ") + fnPictures(end.dropped) +
                QStringLiteral(" без ссылки на исходную картинку");
    // This addition and the ones after it open with a semicolon, so any combination of them still
    // reads as one sentence.
    if (!end.linksFailure.isEmpty())
        text += QStringLiteral("; ссылки последней страницы не прочитаны (") + fnReason(end.linksFailure) +
                QLatin1Char(')');
    if (end.pageCut)
        text += QStringLiteral("; страница слишком велика, прочитано только её начало");
    text += fnGivenUpText(end.givenUp);
    return text;
}

// Picks how strongly to announce the end and which action to offer. A single search is judged by
// its kind first; an end still at level None is then raised to a warning if pictures were lost.
TRunEndNotice fnRunEndNotice(const TRunEnd &end)
{
    using TLevel = TRunEndNotice::TLevel;
    using TAction = TRunEndNotice::TAction;
    // Over several services, the gravest of their ends, with what one as grave offers.
    if (!end.services.isEmpty()) {
        // Starts from the default notice, so services that all ended quietly give a quiet result.
        // The comparison relies on the levels being declared in rising order of gravity. At equal
        // level a later notice replaces one without an action: a warning about a request limit
        // gives way to one offering ShowPage. Once an action is held, only a graver level
        // displaces it.
        TRunEndNotice worst;
        for (const TServiceAccount &account : end.services) {
            if (account.notice.level > worst.level ||
                (account.notice.level == worst.level && worst.action == TAction::None))
                worst = account.notice;
        }
        return worst;
    }
    // The table shows nothing after the clean-up.
    const bool nothingKept = end.kept == 0;
    TRunEndNotice notice;
    switch (end.kind) {
    case TRunEnd::TKind::Stopped:
        // The user's own doing.
        return notice;
    // Left at the default level; only the check for lost pictures after the switch can raise it.
    case TRunEnd::TKind::Maximum:
        break;
    case TRunEnd::TKind::NoPictures:
        // A page without thumbnails after some with them is the end of the results.
        if (nothingKept)
            notice.level = TLevel::Information;
        break;
    case TRunEnd::TKind::ThumbnailFailed:
        notice.level = TLevel::Error;
        // Repeat is offered only after a time-out, where the same request may succeed later; other
        // failures get the error level alone.
        if (end.failure == TRunEnd::TFailure::TimeOut)
            notice.action = TAction::Repeat;
        break;
    case TRunEnd::TKind::PageTimedOut:
        notice.level = TLevel::Error;
        notice.action = TAction::Repeat;
        break;
    case TRunEnd::TKind::NoSite:
        notice.level = TLevel::Warning;
        break;
    case TRunEnd::TKind::AllShown:
    case TRunEnd::TKind::OnlyRepeats:
        // The service has no more to show: the end of the results, as a last page is.
        if (nothingKept)
            notice.level = TLevel::Information;
        break;
    case TRunEnd::TKind::Detected:
        switch (end.detected) {
        case TRunEnd::TDetected::Captcha:
        case TRunEnd::TDetected::Consent:
            notice.level = TLevel::Warning;
            // Both are answered on the site's own page, so the action opens it rather than
            // repeating the search.
            notice.action = TAction::ShowPage;
            break;
        case TRunEnd::TDetected::NothingFound:
            // Zero pictures kept makes this worth telling. With pictures on the table, or without
            // a count, the level is left as it was.
            if (nothingKept)
                notice.level = TLevel::Information;
            break;
        case TRunEnd::TDetected::ScriptsRequired:
        case TRunEnd::TDetected::RateLimited:
            notice.level = TLevel::Warning;
            break;
        }
        break;
    default:
        // Every other end broke the search off: a page that did not load or was too large,
        // a script without results, an error, and whatever end comes to be added.
        notice.level = TLevel::Error;
        break;
    }
    // An ordinary end that lost pictures on the way, or left none.
    if (notice.level == TLevel::None &&
        (end.pageCut || !end.linksFailure.isEmpty() || (nothingKept && end.dropped > 0)))
        notice.level = TLevel::Warning;
    // Only level None was open to the raise above. Maximum with 0 kept and 5 dropped becomes a
    // warning, but with 3 kept and 5 dropped stays None unless the page was cut or its links
    // failed. NoPictures with 0 kept is already Information and is not raised, and Stopped
    // returned before reaching the check.
    return notice;
}
