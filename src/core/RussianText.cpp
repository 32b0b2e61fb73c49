/*
 * Turns numbers, byte sizes and browser error codes into Russian text, keeping no state between
 * calls except one compiled pattern. The size text builds on the counted-noun text, which in turn
 * asks for the plural form, so a change to the plural rule shows in all three. The error
 * translation stands apart: it scans a text for codes, looks each one up in a constant table and
 * copies everything between them unchanged.
 */
#include "core/RussianText.h"

#include <QLocale>
#include <QRegularExpression>

#include <cstdlib>

namespace
{

// `code` is held without the "net::" prefix, because the lookup compares it with the part captured
// after that prefix. `words` is UTF-8 and has to be read with fromUtf8.
struct TEngineError {
    const char *code;
    const char *words;
};

// The codes a search or a shown page meets most; others keep a general word.
constexpr TEngineError kEngineErrors[] = {
    {"ERR_FAILED", "загрузка не удалась"},
    {"ERR_ABORTED", "загрузка прервана"},
    {"ERR_TIMED_OUT", "время ожидания истекло"},
    {"ERR_CONNECTION_TIMED_OUT", "сервер не ответил вовремя"},
    {"ERR_CONNECTION_REFUSED", "сервер не принял соединение"},
    {"ERR_CONNECTION_RESET", "соединение сброшено"},
    {"ERR_CONNECTION_CLOSED", "сервер закрыл соединение"},
    {"ERR_CONNECTION_ABORTED", "соединение прервано"},
    {"ERR_CONNECTION_FAILED", "соединение не установлено"},
    {"ERR_EMPTY_RESPONSE", "сервер ничего не ответил"},
    {"ERR_NAME_NOT_RESOLVED", "имя сервера не найдено"},
    {"ERR_NAME_RESOLUTION_FAILED", "имя сервера не найдено"},
    {"ERR_ADDRESS_UNREACHABLE", "адрес недоступен"},
    {"ERR_ADDRESS_INVALID", "неверный адрес"},
    {"ERR_INTERNET_DISCONNECTED", "нет соединения с Интернетом"},
    {"ERR_NETWORK_CHANGED", "сеть сменилась во время загрузки"},
    {"ERR_NETWORK_ACCESS_DENIED", "доступ к сети запрещён"},
    {"ERR_PROXY_CONNECTION_FAILED", "прокси-сервер не отвечает"},
    {"ERR_TUNNEL_CONNECTION_FAILED", "прокси-сервер не открыл соединение"},
    {"ERR_TOO_MANY_REDIRECTS", "слишком много перенаправлений"},
    {"ERR_UNSAFE_REDIRECT", "небезопасное перенаправление"},
    {"ERR_UNSAFE_PORT", "порт закрыт для браузера"},
    {"ERR_INVALID_URL", "неверный адрес"},
    {"ERR_DISALLOWED_URL_SCHEME", "такой адрес не загружается"},
    {"ERR_UNKNOWN_URL_SCHEME", "такой адрес не загружается"},
    {"ERR_INVALID_RESPONSE", "сервер ответил непонятно"},
    {"ERR_INVALID_HTTP_RESPONSE", "сервер ответил непонятно"},
    {"ERR_CONTENT_DECODING_FAILED", "ответ сервера не распаковывается"},
    {"ERR_CONTENT_LENGTH_MISMATCH", "ответ сервера оборвался"},
    {"ERR_INCOMPLETE_CHUNKED_ENCODING", "ответ сервера оборвался"},
    {"ERR_RESPONSE_HEADERS_TOO_BIG", "заголовки ответа слишком велики"},
    {"ERR_HTTP2_PROTOCOL_ERROR", "ошибка протокола HTTP/2"},
    {"ERR_QUIC_PROTOCOL_ERROR", "ошибка протокола QUIC"},
    {"ERR_BLOCKED_BY_CLIENT", "загрузка запрещена браузером"},
    {"ERR_BLOCKED_BY_RESPONSE", "сервер запретил показ страницы"},
    {"ERR_ACCESS_DENIED", "доступ запрещён"},
    {"ERR_FILE_NOT_FOUND", "файл не найден"},
    {"ERR_INSUFFICIENT_RESOURCES", "не хватает ресурсов"},
    {"ERR_OUT_OF_MEMORY", "не хватает памяти"},
    {"ERR_SSL_PROTOCOL_ERROR", "ошибка защищённого соединения"},
    {"ERR_SSL_VERSION_OR_CIPHER_MISMATCH", "сервер не поддерживает защищённое соединение браузера"},
    {"ERR_CERT_AUTHORITY_INVALID", "сертификат выдан неизвестным центром"},
    {"ERR_CERT_COMMON_NAME_INVALID", "сертификат выдан другому сайту"},
    {"ERR_CERT_DATE_INVALID", "срок действия сертификата истёк или не начался"},
    {"ERR_CERT_INVALID", "сертификат недействителен"},
    {"ERR_CERT_REVOKED", "сертификат отозван"},
    {"ERR_CERT_WEAK_KEY", "у сертификата слабый ключ"},
};

} // namespace

QString fnPlural(qint64 n, const char *one, const char *few, const char *many)
{
    // The absolute value comes first because % keeps the sign in C++: -1 % 10 is -1, which would
    // match no form below, while -1 should read like 1.
    const qint64 lastTwo = std::llabs(n) % 100;
    const qint64 last = lastTwo % 10;
    // Tested before the last digit, which would otherwise decide: 111 gives lastTwo 11 and takes
    // `many`, though its last digit is 1; 121 gives 21 and goes on to `one`.
    if (lastTwo >= 11 && lastTwo <= 14)
        return QString::fromUtf8(many);
    if (last == 1)
        return QString::fromUtf8(one);
    if (last >= 2 && last <= 4)
        return QString::fromUtf8(few);
    return QString::fromUtf8(many);
}

QString fnCount(qint64 n, const char *one, const char *few, const char *many)
{
    return QString::number(n) + QLatin1Char(' ') + fnPlural(n, one, few, many);
}

QString fnBytesText(qint64 bytes)
{
    // Whole bytes need no fraction, so they are counted with a noun; from 1024 on the value is
    // shown with one decimal.
    if (bytes < 1024)
        return fnCount(bytes, "байт", "байта", "байт");
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const char *units[] = {"КБ", "МБ", "ГБ", "ТБ"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // The bound on `unit` keeps the index inside the four units, so anything past 1024 ТБ stays in
    // ТБ. For example, 1572864 bytes start as 1536 КБ, are divided once more and come out as "1,5
    // МБ".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return russian.toString(value, 'f', 1) + QLatin1Char(' ') + QString::fromUtf8(units[unit]);
}

QString fnEngineErrorText(const QString &text)
{
    // Static, so the pattern is compiled once. The group leaves out "net::", as the table does.
    static const QRegularExpression code(QStringLiteral("net::(ERR_[A-Z0-9_]+)"));
    QString out;
    qsizetype from = 0;
    for (const QRegularExpressionMatch &m : code.globalMatch(text)) {
        // `from` is the end of the previous code, so this copies just the text between two codes.
        out += text.mid(from, m.capturedStart() - from);
        const QString name = m.captured(1);
        // Stays in place for a code the table lacks; the code itself still follows in parentheses,
        // so nothing is lost to the reader.
        QString words = QStringLiteral("ошибка сети");
        // The whole name is compared, so ERR_CONNECTION_TIMED_OUT does not pick up the words of
        // ERR_TIMED_OUT.
        for (const TEngineError &e : kEngineErrors)
            if (name == QLatin1String(e.code))
                words = QString::fromUtf8(e.words);
        out += words + QStringLiteral(" (") + m.captured(0) + QLatin1Char(')');
        from = m.capturedEnd();
    }
    // The tail after the last code; with no code found `from` is still 0 and the text comes back
    // whole.
    return out + text.mid(from);
}
