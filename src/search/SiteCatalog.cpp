/*
 * Turns JSON descriptions of search sites into checked TSiteData records and layers them into a
 * catalogue. A file's bytes go through fnParseSiteProfile, where parse pulls values out with
 * TReader; a bad value is thrown as a TRefused and caught by TProblems, so the reading goes on
 * past it. A record comes out only when no error was noted, while warnings travel along in the
 * message. TSiteCatalog::load starts from the built-in records and reads the folders in the order
 * given, a later record replacing an earlier one with the same id, so the order of folders()
 * decides which one wins.
 */
#include "search/SiteCatalog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// The classic three first, in their order: the settings know them by their place.
const char *const kBuiltIn[] = {":/sites/yandex.json", ":/sites/google.json",     ":/sites/aport.json",
                                ":/sites/bing.json",   ":/sites/duckduckgo.json", ":/sites/yandexweb.json"};

// Longest a template, script or pattern may be: a profile is typed by hand.
constexpr qsizetype kMaxText = 64 * 1024;

// Both the exception a reading step throws and the entry kept in the lists of errors and warnings.
// An empty key means the problem concerns the file as a whole, and fnMessage then leaves the key
// out.
struct TRefused {
    QString key;
    QString problem;
};

// Typed access to one JSON object. An absent key gives a default, or a refusal when it is
// required; a key that is there with the wrong type, null included, throws TRefused. Calls belong
// inside TProblems::attempt, since nothing else on the way out of fnParseSiteProfile catches that
// exception.
class TReader
{
public:
    explicit TReader(const QJsonObject &object) : m_object(object) {}

    // Being required asks only that the key exists: an empty string passes, and callers that need
    // content test for it themselves, as name and source.after do. The length is counted in UTF-16
    // units, and exactly max of them still pass.
    QString string(const QString &key, bool required, qsizetype max = 2048) const
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined()) {
            if (required)
                throw TRefused{key, QStringLiteral("нет этого ключа, а он обязателен")};
            return {};
        }
        if (!v.isString())
            throw TRefused{key, QStringLiteral("значение должно быть строкой")};
        const QString s = v.toString();
        if (s.size() > max)
            throw TRefused{key, QStringLiteral("строка длиннее %1 знаков").arg(max)};
        return s;
    }

    qint64 integer(const QString &key, qint64 def, qint64 min, qint64 max) const
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined())
            return def;
        const double d = v.toDouble();
        if (!v.isDouble() || std::trunc(d) != d)
            throw TRefused{key, QStringLiteral("значение должно быть целым числом")};
        // On the double: a number beyond qint64 has no conversion.
        if (d < double(min) || d > double(max))
            throw TRefused{key, QStringLiteral("число должно быть от %1 до %2").arg(min).arg(max)};
        return qint64(d);
    }

    bool boolean(const QString &key) const
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined())
            return false;
        if (!v.isBool())
            throw TRefused{key, QStringLiteral("значение должно быть true или false")};
        return v.toBool();
    }

    // A string, or an array of lines joined by line ends (a script reads better that way).
    QString text(const QString &key, qsizetype max) const
    {
        const QJsonValue v = m_object.value(key);
        // An absent key goes this way too and comes back as empty text; a number or an object is
        // refused by string().
        if (!v.isArray())
            return string(key, false, max);
        QStringList lines;
        for (const QJsonValue &line : v.toArray()) {
            if (!line.isString())
                throw TRefused{key, QStringLiteral("строки скрипта должны быть строками")};
            lines += line.toString();
        }
        const QString s = lines.join(QLatin1Char('\n'));
        // The limit holds for the joined text, line ends included: lines of 3 and 4 characters
        // count as 8.
        if (s.size() > max)
            throw TRefused{key, QStringLiteral("текст длиннее %1 знаков").arg(max)};
        return s;
    }

    // An absent key and an empty object look the same to the caller, so parse can test isEmpty()
    // to learn whether a section says anything.
    QJsonObject object(const QString &key) const
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined())
            return {};
        if (!v.isObject())
            throw TRefused{key, QStringLiteral("значение должно быть объектом { ... }")};
        return v.toObject();
    }

    QJsonArray array(const QString &key) const
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined())
            return {};
        if (!v.isArray())
            throw TRefused{key, QStringLiteral("значение должно быть списком [ ... ]")};
        return v.toArray();
    }

private:
    // Held by value, because the readers of detectors, tokens and filters are built from
    // temporaries that a reference would outlive.
    QJsonObject m_object;
};

// Compiles the pattern only to learn whether it is valid; the record keeps the text. An empty
// pattern passes, as it stands for an optional one that was not given.
void checkPattern(const QString &key, const QString &pattern)
{
    if (pattern.isEmpty())
        return;
    const QRegularExpression re(pattern);
    if (!re.isValid())
        throw TRefused{key, QStringLiteral("регулярное выражение не разобрано: ") + re.errorString()};
}

// The scheme must be written in lower case, as startsWith compares exactly. An empty address fails
// here too, which is how a required but empty firstPage is caught.
void checkTemplate(const QString &key, const QString &pattern, TSiteTransport transport)
{
    const bool http = pattern.startsWith(QLatin1String("http://"));
    const bool https = pattern.startsWith(QLatin1String("https://"));
    if (!http && !https)
        throw TRefused{key, QStringLiteral("адрес должен начинаться с http:// или https://")};
    if (https && transport == TSiteTransport::Classic)
        throw TRefused{key, QStringLiteral("https:// требует \"transport\": \"web\"")};
}

// What a file's reading found wrong: errors refuse the file, warnings do not.
struct TProblems {
    // This list alone decides whether fnParseSiteProfile gives the record out.
    QList<TRefused> errors;
    QList<TRefused> warnings;

    // Runs one step of the reading; a refusal is noted and the reading goes on, so that a
    // file tells all that is wrong with it at once.
    template <class F> bool attempt(F &&step)
    {
        // What the step stored before it threw stays in the record; that does no harm, since the
        // noted error keeps the record from being given out. The result lets parse leave out
        // complaints that would only follow from this one.
        try {
            step();
            return true;
        } catch (const TRefused &refused) {
            errors.append(refused);
            return false;
        }
    }

    // A key nobody reads is most often a typing error of one that is read.
    void checkKeys(const QJsonObject &object, const QStringList &known, const QString &where)
    {
        for (const QString &key : object.keys()) {
            if (known.contains(key))
                continue;
            // The unknown key is named in the text, while the message's key field holds the
            // enclosing section; for the root that is empty.
            QString problem = QStringLiteral("неизвестный ключ \"%1\"").arg(key);
            const QString nearest = fnNearestKey(key, known);
            if (!nearest.isEmpty())
                problem += QStringLiteral(" — возможно, \"%1\"").arg(nearest);
            warnings.append({where, problem});
        }
    }
};

// A key newly read by parse has to be entered in the matching list here as well, or each file that
// uses it gets a warning about an unknown key.
const QStringList kRootKeys = {QStringLiteral("id"),           QStringLiteral("name"),     QStringLiteral("host"),
                               QStringLiteral("thumbs"),       QStringLiteral("thumbsOf"), QStringLiteral("transport"),
                               QStringLiteral("firstPage"),    QStringLiteral("nextPage"), QStringLiteral("pageStart"),
                               QStringLiteral("pageStep"),     QStringLiteral("script"),   QStringLiteral("thumbnail"),
                               QStringLiteral("source"),       QStringLiteral("formats"),  QStringLiteral("detectors"),
                               QStringLiteral("nextByScript"), QStringLiteral("tokens"),   QStringLiteral("filters"),
                               QStringLiteral("check"),        QStringLiteral("notes")};
const QStringList kThumbnailKeys = {QStringLiteral("contains")};
const QStringList kSourceKeys = {QStringLiteral("after"), QStringLiteral("until"), QStringLiteral("untilRequired"),
                                 QStringLiteral("prefix")};
const QStringList kDetectorKeys = {QStringLiteral("kind"), QStringLiteral("address"), QStringLiteral("header"),
                                   QStringLiteral("selector")};
const QStringList kHeaderKeys = {QStringLiteral("name"), QStringLiteral("value")};

TSiteData parse(const QJsonObject &root, const QString &file, TProblems &p)
{
    const TReader r(root);
    TSiteData d;
    d.file = file;
    p.checkKeys(root, kRootKeys, QString());
    // Static, so it is compiled once; the names of tokens are held to the same form further down.
    static const QRegularExpression idForm(QStringLiteral("^[a-z][a-z0-9_-]*$"));
    p.attempt([&] {
        d.id = r.string(QStringLiteral("id"), true, 40);
        if (!idForm.match(d.id).hasMatch())
            throw TRefused{QStringLiteral("id"),
                           QStringLiteral("только строчные латинские буквы, цифры, \"-\" и \"_\", "
                                          "первая — буква")};
    });
    p.attempt([&] {
        // A name of spaces alone satisfies the reader and becomes empty only by trimming, hence
        // the test after it. The limit of 40 applies before trimming.
        d.name = r.string(QStringLiteral("name"), true, 40).trimmed();
        if (d.name.isEmpty())
            throw TRefused{QStringLiteral("name"), QStringLiteral("имя не может быть пустым")};
    });
    p.attempt([&] { d.host = r.string(QStringLiteral("host"), true, 255); });
    p.attempt([&] { d.thumbs = r.string(QStringLiteral("thumbs"), false, 255); });
    p.attempt([&] { d.thumbsOf = r.string(QStringLiteral("thumbsOf"), false, 40); });

    const bool transportRead = p.attempt([&] {
        const QString transport = r.string(QStringLiteral("transport"), false, 20);
        if (transport.isEmpty() || transport == QLatin1String("classic"))
            d.transport = TSiteTransport::Classic;
        else if (transport == QLatin1String("web"))
            d.transport = TSiteTransport::Web;
        else
            throw TRefused{QStringLiteral("transport"), QStringLiteral("бывает \"classic\" или \"web\"")};
    });

    // A transport refused is told once, not again by every https:// address.
    const TSiteTransport checked = transportRead ? d.transport : TSiteTransport::Web;
    p.attempt([&] {
        d.firstPage = r.string(QStringLiteral("firstPage"), true, 4096);
        checkTemplate(QStringLiteral("firstPage"), d.firstPage, checked);
    });
    p.attempt([&] { d.nextByScript = r.boolean(QStringLiteral("nextByScript")); });
    p.attempt([&] {
        // Without nextByScript the next page's address must be there and well formed. With it the
        // address may be missing or empty, but one that is given is still checked.
        d.nextPage = r.string(QStringLiteral("nextPage"), !d.nextByScript, 4096);
        if (!d.nextByScript || !d.nextPage.isEmpty())
            checkTemplate(QStringLiteral("nextPage"), d.nextPage, checked);
    });
    p.attempt([&] { d.pageStart = r.integer(QStringLiteral("pageStart"), 1, -1000000, 1000000); });
    p.attempt([&] { d.pageStep = r.integer(QStringLiteral("pageStep"), 1, -1000000, 1000000); });

    // A script that was refused also leaves d.script empty, so the flag is needed to tell it from
    // no script at all.
    const bool scriptRead = p.attempt([&] { d.script = r.text(QStringLiteral("script"), kMaxText); });
    QJsonObject thumbnail;
    QJsonObject source;
    // Both sections are read before the choice below, because either branch needs them: one to
    // take their values, the other to complain that they stand beside a script.
    const bool thumbnailRead = p.attempt([&] { thumbnail = r.object(QStringLiteral("thumbnail")); });
    const bool sourceRead = p.attempt([&] { source = r.object(QStringLiteral("source")); });
    p.checkKeys(thumbnail, kThumbnailKeys, QStringLiteral("thumbnail"));
    p.checkKeys(source, kSourceKeys, QStringLiteral("source"));
    if (d.script.isEmpty() && scriptRead) {
        p.attempt([&] {
            // A source that was given but refused is empty here as well; sourceRead keeps it from
            // being reported a second time as missing.
            if (source.isEmpty() && sourceRead)
                throw TRefused{QStringLiteral("source"),
                               QStringLiteral("нужно правило источников (\"source\") или скрипт (\"script\")")};
        });
        const TReader t(thumbnail);
        if (thumbnailRead)
            p.attempt([&] {
                for (const QJsonValue &v : t.array(QStringLiteral("contains"))) {
                    if (!v.isString() || v.toString().isEmpty())
                        throw TRefused{QStringLiteral("thumbnail.contains"),
                                       QStringLiteral("каждая часть должна быть непустой строкой")};
                    d.thumbnailContains += v.toString();
                }
            });
        if (!source.isEmpty()) {
            const TReader s(source);
            p.attempt([&] {
                // Required only within a source that says something; until, untilRequired and
                // prefix may be left out. Each has its own attempt, so several mistakes in one
                // source are told together.
                d.sourceAfter = s.string(QStringLiteral("after"), true, 1024);
                if (d.sourceAfter.isEmpty())
                    throw TRefused{QStringLiteral("source.after"), QStringLiteral("метка не может быть пустой")};
            });
            p.attempt([&] { d.sourceUntil = s.string(QStringLiteral("until"), false, 1024); });
            p.attempt([&] { d.sourceUntilRequired = s.boolean(QStringLiteral("untilRequired")); });
            p.attempt([&] { d.sourcePrefix = s.string(QStringLiteral("prefix"), false, 1024); });
        }
    } else if (!thumbnail.isEmpty() || !source.isEmpty()) {
        p.errors.append({QStringLiteral("script"),
                         QStringLiteral("скрипт заменяет \"thumbnail\" и \"source\": оставьте что-то одно")});
    }

    QJsonArray formats;
    p.attempt([&] { formats = r.array(QStringLiteral("formats")); });
    if (!formats.isEmpty()) {
        // The record's default formats give way only to a list with entries; an absent or empty
        // list keeps them.
        d.formats.clear();
        for (const QJsonValue &v : formats) {
            p.attempt([&] {
                // An entry that is not a string becomes an empty one here, matches none of the
                // names and ends in the refusal.
                const QString f = v.toString();
                TPictureFormat format;
                if (f == QLatin1String("jpeg"))
                    format = TPictureFormat::Jpeg;
                else if (f == QLatin1String("png"))
                    format = TPictureFormat::Png;
                else if (f == QLatin1String("webp"))
                    format = TPictureFormat::Webp;
                else if (f == QLatin1String("gif"))
                    format = TPictureFormat::Gif;
                else
                    throw TRefused{QStringLiteral("formats"),
                                   QStringLiteral("бывают \"jpeg\", \"png\", \"webp\" и \"gif\", а не \"%1\"").arg(f)};
                // A repeated format is dropped, so the list keeps the order of first mention: png,
                // jpeg, png gives png, jpeg.
                if (!d.formats.contains(format))
                    d.formats += format;
            });
        }
    }

    QJsonArray detectors;
    p.attempt([&] { detectors = r.array(QStringLiteral("detectors")); });
    for (const QJsonValue &v : std::as_const(detectors)) {
        // Noted directly instead of thrown, so that the loop can go on to the next detector.
        if (!v.isObject()) {
            p.errors.append({QStringLiteral("detectors"), QStringLiteral("каждый детектор — объект { ... }")});
            continue;
        }
        const TReader dr(v.toObject());
        p.checkKeys(v.toObject(), kDetectorKeys, QStringLiteral("detectors"));
        TSiteDetector det;
        p.attempt([&] {
            const QString kind = dr.string(QStringLiteral("kind"), true, 20);
            if (kind == QLatin1String("captcha"))
                det.kind = TSiteDetector::TKind::Captcha;
            else if (kind == QLatin1String("consent"))
                det.kind = TSiteDetector::TKind::Consent;
            else if (kind == QLatin1String("nothing"))
                det.kind = TSiteDetector::TKind::NothingFound;
            else if (kind == QLatin1String("scripts"))
                det.kind = TSiteDetector::TKind::ScriptsRequired;
            else if (kind == QLatin1String("ratelimit"))
                det.kind = TSiteDetector::TKind::RateLimited;
            else
                throw TRefused{
                    QStringLiteral("detectors.kind"),
                    QStringLiteral("бывает \"captcha\", \"consent\", \"nothing\", \"scripts\" или \"ratelimit\"")};
        });
        // The three flags of address, header and selector feed the test at the end of the loop,
        // which must not call a detector empty when its only test was given but refused.
        const bool addressRead = p.attempt([&] {
            det.address = dr.string(QStringLiteral("address"), false, 1024);
            checkPattern(QStringLiteral("detectors.address"), det.address);
        });
        QJsonObject header;
        const bool headerRead = p.attempt([&] { header = dr.object(QStringLiteral("header")); });
        p.checkKeys(header, kHeaderKeys, QStringLiteral("detectors.header"));
        if (!header.isEmpty()) {
            const TReader hr(header);
            p.attempt([&] { det.headerName = hr.string(QStringLiteral("name"), true, 256); });
            p.attempt([&] {
                // The value may be left out: it then stays empty, and checkPattern lets it pass.
                det.headerValue = hr.string(QStringLiteral("value"), false, 1024);
                checkPattern(QStringLiteral("detectors.header.value"), det.headerValue);
            });
        }
        const bool selectorRead = p.attempt([&] { det.selector = dr.string(QStringLiteral("selector"), false, 1024); });
        // A test given but refused is told already.
        if (addressRead && headerRead && selectorRead && det.address.isEmpty() && det.headerName.isEmpty() &&
            det.selector.isEmpty() && !header.contains(QStringLiteral("name")))
            p.errors.append({QStringLiteral("detectors"),
                             QStringLiteral("детектору нужен \"address\", \"header\" или \"selector\"")});
        // Appended even when a part of it was refused, since the noted error already holds back
        // the whole record.
        d.detectors += det;
    }

    // The whole list is one step, unlike the detectors: the first bad token ends it, and mistakes
    // in later tokens show only once that one is mended.
    p.attempt([&] {
        for (const QJsonValue &v : r.array(QStringLiteral("tokens"))) {
            if (!v.isObject())
                throw TRefused{QStringLiteral("tokens"), QStringLiteral("каждый ключ сеанса — объект { ... }")};
            const TReader tr(v.toObject());
            TSiteToken token;
            token.name = tr.string(QStringLiteral("name"), true, 40);
            if (!idForm.match(token.name).hasMatch())
                throw TRefused{QStringLiteral("tokens.name"), QStringLiteral("только строчные латинские буквы, цифры, "
                                                                             "\"-\" и \"_\", первая — буква")};
            // Within this loop p is the pattern and hides the collector of problems, so a refusal
            // here has to be thrown to the attempt around the list.
            for (const QJsonValue &p : tr.array(QStringLiteral("patterns"))) {
                if (!p.isString() || p.toString().isEmpty())
                    throw TRefused{QStringLiteral("tokens.patterns"),
                                   QStringLiteral("каждый образец должен быть непустой строкой")};
                checkPattern(QStringLiteral("tokens.patterns"), p.toString());
                token.patterns += p.toString();
            }
            if (token.patterns.isEmpty())
                throw TRefused{QStringLiteral("tokens.patterns"), QStringLiteral("нужен хотя бы один образец")};
            token.fallback = tr.string(QStringLiteral("fallback"), false, 256);
            const QJsonValue required = v.toObject().value(QStringLiteral("required"));
            // Left unsaid, a token is required exactly when it has no fallback. With a fallback of
            // "en" and no such key it is optional; an explicit true makes it required in spite of
            // the fallback.
            token.required = required.isUndefined() ? token.fallback.isEmpty() : tr.boolean(QStringLiteral("required"));
            d.tokens += token;
        }
    });

    // One step for the whole list, as with the tokens: the first refusal ends it. A filter needs
    // an id, a name and at least one choice, and each choice an id, a name and a value.
    p.attempt([&] {
        for (const QJsonValue &v : r.array(QStringLiteral("filters"))) {
            if (!v.isObject())
                throw TRefused{QStringLiteral("filters"), QStringLiteral("каждый фильтр — объект { ... }")};
            const TReader fr(v.toObject());
            TSiteFilter filter;
            filter.id = fr.string(QStringLiteral("id"), true, 40);
            filter.name = fr.string(QStringLiteral("name"), true, 60);
            for (const QJsonValue &c : fr.array(QStringLiteral("choices"))) {
                if (!c.isObject())
                    throw TRefused{QStringLiteral("filters.choices"), QStringLiteral("каждый выбор — объект { ... }")};
                const TReader cr(c.toObject());
                TSiteFilterChoice choice;
                choice.id = cr.string(QStringLiteral("id"), true, 40);
                choice.name = cr.string(QStringLiteral("name"), true, 60);
                choice.value = cr.string(QStringLiteral("value"), true, 1024);
                filter.choices += choice;
            }
            if (filter.choices.isEmpty())
                throw TRefused{QStringLiteral("filters.choices"), QStringLiteral("у фильтра нет ни одного выбора")};
            d.filters += filter;
        }
    });

    p.attempt([&] {
        const QJsonObject check = r.object(QStringLiteral("check"));
        // An absent or empty section leaves the record's own defaults. Once it says anything the
        // query becomes required, while each count left out keeps its default.
        if (!check.isEmpty()) {
            const TReader cr(check);
            d.check.query = cr.string(QStringLiteral("query"), true, 200);
            d.check.results = int(cr.integer(QStringLiteral("results"), d.check.results, 1, 999));
            d.check.thumbnails = int(cr.integer(QStringLiteral("thumbnails"), d.check.thumbnails, 0, 999));
            d.check.sources = int(cr.integer(QStringLiteral("sources"), d.check.sources, 0, 999));
        }
    });

    p.attempt([&] {
        // Joining and splitting again makes both spellings equal: an array of lines and one string
        // with line ends give the same list. Empty notes are not split, as that would give a list
        // with one empty line.
        const QString notes = r.text(QStringLiteral("notes"), kMaxText);
        if (!notes.isEmpty())
            d.notes = notes.split(QLatin1Char('\n'));
    });
    return d;
}

// Opened without blocking (a FIFO would wait for a writer for good), and read only when the
// link leads to a regular file within the limit.
QByteArray fnReadProfileFile(const QString &path, QString &problem)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = QStringLiteral("файл не читается: ") + QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    QFile f;
    // From a successful open on, the QFile owns the descriptor and closes it at each return below;
    // only when open fails must it be closed by hand.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        problem = QStringLiteral("файл не читается: ") + f.errorString();
        return {};
    }
    struct stat st {
    };
    // Asks the open descriptor and not the path, so the file examined is the very one read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = QStringLiteral("пропущен: это не обычный файл");
        return {};
    }
    if (st.st_size > TSiteCatalog::kMaxFileBytes) {
        problem = QStringLiteral("файл больше %1 КиБ").arg(TSiteCatalog::kMaxFileBytes / 1024);
        return {};
    }
    // The file may have grown since fstat, so one byte beyond the limit is asked for: getting it
    // proves the file too long without reading the rest. The bytes are then returned along with a
    // problem, so the caller must look at the problem first.
    const QByteArray json = f.read(TSiteCatalog::kMaxFileBytes + 1);
    if (json.size() > TSiteCatalog::kMaxFileBytes)
        problem = QStringLiteral("файл больше %1 КиБ").arg(TSiteCatalog::kMaxFileBytes / 1024);
    return json;
}

QString fnMessage(const QString &file, const QString &key, const QString &problem)
{
    if (key.isEmpty())
        return QStringLiteral("Профиль сайта %1: %2").arg(file, problem);
    // The arguments go in by a single call, so a "%2" inside a file name or a problem's text is
    // left as it is; chained calls would replace it.
    return QStringLiteral("Профиль сайта %1, ключ \"%2\": %3").arg(file, key, problem);
}

} // namespace

// The outcome has three forms: data without a message, data with warnings in the message, or no
// data with the reasons in the message. Text that is not JSON, or whose root is not an object,
// ends before parse with one message.
TSiteParse fnParseSiteProfile(const QByteArray &json, const QString &file)
{
    TSiteParse out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        out.message = fnMessage(file, QString(),
                                QStringLiteral("это не JSON (%1, знак %2)").arg(error.errorString()).arg(error.offset));
        return out;
    }
    if (!doc.isObject()) {
        out.message = fnMessage(file, QString(), QStringLiteral("ожидался объект { ... }"));
        return out;
    }
    TProblems problems;
    const TSiteData data = parse(doc.object(), file, problems);
    if (problems.errors.isEmpty())
        out.data = data;
    QStringList lines;
    // Errors come first and warnings after them, one line for each.
    for (const TRefused &problem : std::as_const(problems.errors) + std::as_const(problems.warnings))
        lines += fnMessage(file, problem.key, problem.problem);
    out.message = lines.join(QLatin1Char('\n'));
    return out;
}

// Returns the known key closest to the unknown one, or an empty string when none is close enough.
// Of several equally close keys the first in the list is kept.
QString fnNearestKey(const QString &unknown, const QStringList &known)
{
    // Edits between the two, a swap of neighbours counting as one; capitals do not count.
    const auto distance = [](const QString &a, const QString &b) {
        const qsizetype n = a.size();
        const qsizetype m = b.size();
        // t[i][j] is the distance between the first i characters of a and the first j of b. Row
        // and column 0 stand for an empty prefix, which costs as many edits as the other prefix is
        // long.
        std::vector<std::vector<qsizetype>> t(size_t(n + 1), std::vector<qsizetype>(size_t(m + 1)));
        for (qsizetype i = 0; i <= n; ++i)
            t[size_t(i)][0] = i;
        for (qsizetype j = 0; j <= m; ++j)
            t[0][size_t(j)] = j;
        for (qsizetype i = 1; i <= n; ++i) {
            for (qsizetype j = 1; j <= m; ++j) {
                const qsizetype cost = a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1;
                // The cheapest of dropping a character of a, adding one of b, or going on from
                // both prefixes, which is free when the characters match.
                qsizetype best = std::min({t[size_t(i - 1)][size_t(j)] + 1, t[size_t(i)][size_t(j - 1)] + 1,
                                           t[size_t(i - 1)][size_t(j - 1)] + cost});
                // For "nmae" against "name", at i = 3 and j = 3 the pairs "ma" and "am" match
                // crosswise, so t[1][1] = 0 plus 1 gives 1, where two replacements would cost 2.
                if (i > 1 && j > 1 && a[i - 1].toLower() == b[j - 2].toLower() &&
                    a[i - 2].toLower() == b[j - 1].toLower())
                    best = std::min(best, t[size_t(i - 2)][size_t(j - 2)] + 1);
                t[size_t(i)][size_t(j)] = best;
            }
        }
        return t[size_t(n)][size_t(m)];
    };
    // Long keys of a hand-typed file may be further off; a short one is another word soon.
    if (unknown.size() > 64)
        return {};
    QString nearest;
    // One more than the edits allowed, as the comparison below is strict: a key of 6 characters
    // gives 3 and allows 2 edits, one of 12 gives 5 and allows 4.
    qsizetype best = std::max<qsizetype>(2, unknown.size() / 3) + 1;
    for (const QString &key : known) {
        const qsizetype d = distance(unknown, key);
        if (d < best) {
            best = d;
            nearest = key;
        }
    }
    return nearest;
}

const QList<TSiteData> &TSiteCatalog::builtIn()
{
    // Read and parsed on the first call only; the reference stays valid for later callers.
    static const QList<TSiteData> sites = [] {
        QList<TSiteData> list;
        for (const char *name : kBuiltIn) {
            QFile f(QString::fromLatin1(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const TSiteParse parsed = fnParseSiteProfile(f.readAll(), QString::fromLatin1(name));
            // In a build with assertions a built-in profile that is refused stops the program and
            // shows its message; without them it is left out of the list.
            Q_ASSERT_X(parsed.data, name, qPrintable(parsed.message));
            if (parsed.data)
                list += *parsed.data;
        }
        return list;
    }();
    return sites;
}

// Folders in the order load should read them, the weightiest last, since a later record replaces
// an earlier one. They need not exist.
QStringList TSiteCatalog::folders()
{
    QStringList out;
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList data;
    for (const QString &dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // XDG_DATA_DIRS names the most important directory first, so prepending turns the order
        // round: the default gives the folder under /usr/share, then the one under
        // /usr/local/share. Relative entries are passed over.
        if (QDir::isAbsolutePath(dir))
            data.prepend(dir + QStringLiteral("/lumora/sites"));
    }
    out += data;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset. The user's own folder comes after the system
    // ones and so overrides them.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    out += config + QStringLiteral("/lumora/sites");
    return out;
}

int TSiteCatalog::indexOf(const QString &id) const
{
    for (qsizetype i = 0; i < sites.size(); ++i) {
        if (sites[i].id == id)
            return int(i);
    }
    return -1;
}

// A known id is replaced in its place, so an overridden built-in site keeps its position, and a
// new id goes to the end. The record is replaced whole: fields missing from the new file do not
// come from the old one.
void TSiteCatalog::add(const TSiteData &data)
{
    const int at = indexOf(data.id);
    if (at >= 0)
        sites[at] = data;
    else
        sites += data;
}

void TSiteCatalog::readFolder(const QString &folder)
{
    // A folder that does not exist gives an empty list and no message. The files come sorted by
    // name, so of two with the same id the later name wins.
    const QDir dir(folder);
    // System entries too (a FIFO, a socket, a broken link), to say they are skipped.
    const QStringList names =
        dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::System | QDir::Readable, QDir::Name);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString path = dir.filePath(names[i]);
        // Checked before reading, so a folder with exactly kMaxFilesPerFolder files is read whole
        // and without a message.
        if (i >= kMaxFilesPerFolder) {
            messages +=
                fnMessage(path, QString(),
                          QStringLiteral("в папке больше %1 профилей, дальше не читается").arg(kMaxFilesPerFolder));
            return;
        }
        QString problem;
        const QByteArray json = fnReadProfileFile(path, problem);
        if (!problem.isEmpty()) {
            messages += fnMessage(path, QString(), problem);
            continue;
        }
        const TSiteParse parsed = fnParseSiteProfile(json, path);
        // A refused file adds nothing, so a site with that id from an earlier folder or from the
        // built-in ones stays in use. A file with mere warnings is added and still leaves its
        // message.
        if (parsed.data)
            add(*parsed.data);
        if (!parsed.message.isEmpty())
            messages += parsed.message;
    }
}

TSiteCatalog TSiteCatalog::load(const QStringList &folders)
{
    TSiteCatalog catalog;
    // A copy, so what the folders replace or add leaves the shared built-in list as it was for the
    // next load.
    catalog.sites = builtIn();
    for (const QString &folder : folders)
        catalog.readFolder(folder);
    return catalog;
}
