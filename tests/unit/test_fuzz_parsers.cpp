// Every parser of what comes from outside (a profile file, a page script's answer, a data:
// address, the names made of addresses and keywords, the address list) fed mutated input
// for a moment, in the sanitizer pass as well: none may crash, overrun or reach undefined
// behaviour, and each keeps what it promises of every answer.
#include "Fuzz.h"
#include "core/BulkRules.h"
#include "core/SavingRules.h"
#include "platform/io/NameFilters.h"
#include "search/LinkText.h"
#include "search/PageScript.h"
#include "search/SiteCatalog.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariant>

#include <cstdio>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{

// A resource that cannot be opened gives an empty seed, not a failure.
QByteArray resource(const char *name)
{
    QFile f(QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A valid profile with a script, formats and detectors, so that mutations start from input the
// parser accepts and get past its first checks.
const char kWebProfile[] = R"({"id": "bing", "name": "Bing", "host": "www.bing.com", "thumbs": "mm.bing.net",
  "transport": "web", "firstPage": "https://{host}/images/search?q={keys}",
  "nextPage": "https://{host}/images/search?q={keys}&first={page}", "pageStart": 36, "pageStep": 35,
  "script": ["return [1, 2];", "// more"], "formats": ["jpeg", "png", "webp", "gif"],
  "detectors": [{"kind": "captcha", "selector": "#captcha"}, {"kind": "ratelimit", "address": "/(sorry|block)/",
  "header": {"name": "Retry-After", "value": "\\d+"}}]})";

// Something a page's script could hand back, built from bytes when they are no JSON: the
// bytes say which kind comes next, so that mutations reach every corner of the checker.
QVariant fnVariantOf(const QByteArray &d, qsizetype &at, int depth)
{
    if (at >= d.size())
        return {};
    const int kind = quint8(d[at++]) % 7;
    const auto text = [&] {
        // The length byte counts in fours, so texts reach 1020 bytes and can go over the address
        // limit of 512 set below. The length may point past the end: mid() cuts it short, and the
        // later checks allow for a position beyond the size.
        const qsizetype n = at < d.size() ? quint8(d[at++]) * 4 : 0;
        const QByteArray s = d.mid(at, n);
        at += n;
        return QString::fromUtf8(s);
    };
    // Below the fifth level everything is read as text, which bounds the nesting.
    switch (depth > 4 ? 0 : kind) {
    case 0:
        return text();
    case 1:
        // A signed byte times ten million gives widths and heights from -1.28e9 to 1.27e9, mostly
        // far outside what a picture can have.
        return at < d.size() ? double(qint8(d[at++])) * 1e7 : 0.0;
    case 2:
        return at < d.size() && (d[at++] & 1);
    case 3: {
        QVariantList list;
        const int n = at < d.size() ? quint8(d[at++]) % 9 : 0;
        for (int i = 0; i < n; ++i)
            list += fnVariantOf(d, at, depth + 1);
        return list;
    }
    // Two of the seven kinds make a map, since a result has to be one. A key drawn twice replaces
    // its earlier value, so the map may hold fewer than n entries.
    case 4:
    case 5: {
        // The names the checker knows and one it does not.
        static const char *const keys[] = {"thumbnail", "source", "title", "width", "height", "page", "x"};
        QVariantMap map;
        const int n = at < d.size() ? quint8(d[at++]) % 7 : 0;
        for (int i = 0; i < n; ++i)
            map.insert(QString::fromLatin1(keys[at < d.size() ? quint8(d[at++]) % 7 : 0]),
                       fnVariantOf(d, at, depth + 1));
        return map;
    }
    default:
        return {};
    }
}

// The first 8 bytes are enough for the longer of the two prefixes; the scheme may be in either
// letter case.
bool fnHttp(const QByteArray &a)
{
    const QByteArray l = a.left(8).toLower();
    return l.startsWith("http://") || l.startsWith("https://");
}

// RFC 4180 as a spreadsheet reads it.
QList<QList<QByteArray>> fnReadCsv(const QByteArray &csv)
{
    QList<QList<QByteArray>> rows;
    QList<QByteArray> row;
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            // The doubled quote has to be looked for first, or its first half would end the field.
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row += field;
            field.clear();
        } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
            row += field;
            field.clear();
            rows += row;
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

} // namespace

TEST(Fuzz, ProfileFiles)
{
    TFuzzer fuzz({kWebProfile, resource(":/sites/yandex.json"), resource(":/sites/google.json"),
                  resource(":/sites/aport.json"), "{}", "[]"},
                 {"1.66667e22",
                  "-9.3e18",
                  "1e308",
                  "-0",
                  "0.5",
                  "null",
                  "true",
                  "\"\"",
                  "[",
                  "]",
                  "{",
                  "}",
                  ",",
                  "\"pageStart\": ",
                  "\"formats\": [",
                  "\"detectors\": [{",
                  "\"(\"",
                  "\"\\u0000\"",
                  "\\ud800",
                  "\"transport\": \"web\"",
                  "\"https://\"",
                  "\"script\": [\"",
                  "\xFF",
                  "\xD0\x9A"});
    // Static, so that the lambda can use it without a capture and the pattern is compiled once,
    // not for each input.
    static const QRegularExpression idForm(u"^[a-z][a-z0-9_-]*$"_s);
    const qint64 n = fuzz.run([](const QByteArray &json) {
        const TSiteParse parsed = fnParseSiteProfile(json, u"f.json"_s);
        // A refused profile is a correct outcome as long as the message names the file it came
        // from.
        if (!parsed.data) {
            ASSERT_TRUE(parsed.message.contains(u"f.json"_s));
            return;
        }
        const TSiteData &d = *parsed.data;
        ASSERT_TRUE(idForm.match(d.id).hasMatch());
        ASSERT_FALSE(d.name.isEmpty());
        // Seeds such as 1.66667e22 are numbers no int can hold; whatever the parser accepts has to
        // lie within a million either way.
        ASSERT_LE(std::abs(d.pageStart), 1000000);
        ASSERT_LE(std::abs(d.pageStep), 1000000);
        ASSERT_TRUE(d.firstPage.startsWith(u"http"_s));
    });
    // Guards against a run that passes only because hardly any input was tried.
    EXPECT_GT(n, 1000);
    std::printf("%lld inputs\n", n);
}

TEST(Fuzz, ScriptAnswers)
{
    TFuzzer fuzz({R"([{"thumbnail": "https://t/1.jpg", "source": "https://s/1.jpg", "title": "a", "width": 3,
                  "height": 4, "page": "https://p/", "sources": [{"url": "https://c/1.jpg", "width": 2, "height": 1},
                  {"url": "http://c/2.jpg"}]}])",
                  R"([{"thumbnail": "data:image/png;base64,iVBORw0KGgo=", "source": "http://s/2.png"}, "x"])",
                  "nothing", "[]", QByteArray("\x03\x04\x05\x00\x10", 5)},
                 {"\"thumbnail\": ", "\"source\": ", "\"https://", "\"data:image/jpeg;base64,", "1e300", "-1", "null",
                  "[", "{", "}", "]", ",", "\"javascript:", "%00", "\xF0\x9F\x98\x80", "\"sources\": [",
                  "{\"url\": \"https://c/"});
    // Small limits, so that short mutated input can reach and cross them.
    TScriptLimits limits;
    limits.maxResults = 50;
    limits.maxAddress = 512;
    limits.maxDataAddress = 2048;
    limits.maxTitle = 40;
    const qint64 n = fuzz.run([&](const QByteArray &input) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(input, &error);
        qsizetype at = 0;
        // Input that is still JSON is used as it is; anything else is turned into a value from its
        // bytes, so broken JSON is not wasted on the JSON reader alone.
        const QVariant answer = error.error == QJsonParseError::NoError ? doc.toVariant() : fnVariantOf(input, at, 0);
        QString problem;
        const QList<TScriptResult> results = fnCheckScriptResults(answer, problem, limits);
        ASSERT_LE(results.size(), limits.maxResults);
        for (const TScriptResult &r : results) {
            ASSERT_TRUE(fnHttp(r.source) && r.source.size() <= limits.maxAddress);
            // A thumbnail that is no web address has to be a data: address, which has its own,
            // larger limit.
            ASSERT_TRUE(fnHttp(r.thumbnail)
                            ? r.thumbnail.size() <= limits.maxAddress
                            : r.thumbnail.left(5).toLower() == "data:" && r.thumbnail.size() <= limits.maxDataAddress);
            ASSERT_LE(r.title.size(), limits.maxTitle);
            ASSERT_LE(r.sources.size(), limits.maxSources);
            for (const TPictureSource &c : r.sources) {
                // The further sources are held to the same address rules as the main one and must
                // not repeat it.
                ASSERT_TRUE(fnHttp(c.url) && c.url.size() <= limits.maxAddress && c.url != r.source);
                // An empty size stands for one that is not known; a known one stays within 65535
                // each way.
                ASSERT_TRUE(c.size.isEmpty() || (c.size.width() <= 65535 && c.size.height() <= 65535));
            }
        }
    });
    EXPECT_GT(n, 1000);
    std::printf("%lld inputs\n", n);
}

TEST(Fuzz, DataAddresses)
{
    TFuzzer fuzz({"data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==", "data:,a%20b%zz%", "DATA:image/gif;base64,R0lGOD",
                  "data:text/plain;charset=utf-8,%E2%82%AC", "data:;base64,====", "data:image/jpeg;base64"},
                 {"%", "%0", "%FF", "=", "==", ";base64,", ",", "+", "/", "\n", " ", "\x80"});
    const qint64 n = fuzz.run([&](const QByteArray &input) {
        // The last byte sets the limit, so mutations vary it along with the text: an address
        // ending in = (61) gets 61 * 16 = 976 bytes, and an empty input gets 0.
        const qint64 max = input.isEmpty() ? 0 : quint8(input.back()) * 16;
        const std::optional<QByteArray> bytes = fnDecodeDataAddress(input, max);
        // Refusing the address is allowed for any input; only an accepted one has a size to check.
        if (bytes) {
            ASSERT_LE(bytes->size(), max);
        }
    });
    EXPECT_GT(n, 1000);
    std::printf("%lld inputs\n", n);
}

TEST(Fuzz, FileNames)
{
    TFuzzer fuzz({"https://x/y.jpg\n", QByteArray("image/png\0http://h/a.b/photo.JPEG?x=1#f", 37), "котики рыжие",
                  "  ..a/b\\c:d*e?f\"g<h>i|j.. ", QByteArray(300, 'a'), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
                 {"/", "\\", ".", "..", ":", "\n", "\r", "\t", " ", "\x7F", "%0A", "%2F", "\xED\xA0\x80", "\xC3",
                  "\xF0\x9F\x98\x80", ";", "image/jpeg", "?", "#"});
    static const QString refused = u"/\\:*?\"<>|"_s;
    const qint64 n = fuzz.run([&](const QByteArray &input) {
        const QString text = QString::fromUtf8(input);
        const QString stem = fnFileStem(text);
        ASSERT_FALSE(stem.isEmpty());
        // Counted in UTF-8 bytes, not characters, because file systems limit a name in bytes: a
        // Cyrillic letter takes two, so 200 bytes hold at most 100 of them.
        ASSERT_LE(stem.toUtf8().size(), 200);
        ASSERT_NE(stem, u"."_s);
        ASSERT_NE(stem, u".."_s);
        ASSERT_FALSE(stem.endsWith(u'.') || stem.endsWith(u' '));
        for (QChar c : stem)
            ASSERT_TRUE(c.unicode() >= 0x20 && c.unicode() != 0x7F && !refused.contains(c)) << int(c.unicode());
        // Half of a surrogate pair has no UTF-8 form and would come back as a replacement
        // character, so the round trip shows a name cut in the middle of a pair.
        ASSERT_EQ(QString::fromUtf8(stem.toUtf8()), stem); // no half of a pair left

        // A zero byte divides the input into a content type and an address. Without one the type
        // is empty and the whole input is the address.
        const qsizetype nul = input.indexOf('\0');
        const QString ext = fnSourceFileExt(nul < 0 ? QByteArray() : input.left(nul),
                                            QString::fromUtf8(nul < 0 ? input : input.mid(nul + 1)));
        ASSERT_TRUE(!ext.isEmpty() && ext.size() <= 5);
        for (QChar c : ext)
            ASSERT_TRUE((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) << ext.toStdString();
        // The stem, the number and the extension each have their own bound; this checks that they
        // still fit the usual 255 bytes once joined.
        const QString name = fnNumberedFileName(stem, 1 + int(input.size()), ext);
        ASSERT_LE(name.toUtf8().size(), 255);

        const QString suffix = fnFitSuffix(fnSourceExtension(text), 255);
        ASSERT_LE(QFile::encodeName(suffix).size(), 63);
        const QString fitted = fnFitName(text, suffix, 255);
        // The dot counts towards the limit too, but is there only when there is a suffix.
        ASSERT_LE(QFile::encodeName(suffix.isEmpty() ? fitted : fitted + u'.' + suffix).size(), 255);
    });
    EXPECT_GT(n, 1000);
    std::printf("%lld inputs\n", n);
}

TEST(Fuzz, AddressList)
{
    TFuzzer fuzz({QByteArray("http://t/1.jpg\0http://s/1.jpg", 29), QByteArray("=cmd|' /C calc'!A0\0\"a\",b\r\nc", 28),
                  "+1,-2,@3", "\r\n\"\""},
                 {",", "\"", "\"\"", "\r", "\n", "\r\n", "=", "+", "-", "@", "\t", "'", "\0"});
    const qint64 n = fuzz.run([&](const QByteArray &input) {
        QList<TAddressRow> rows;
        const QList<QByteArray> parts = input.split('\0');
        // Takes the parts in pairs of thumbnail and source. The i == 0 test gives one row even for
        // input without a zero byte, whose source is then empty; with three parts the last has no
        // partner and is left out.
        for (qsizetype i = 0; i + 1 < parts.size() || i == 0; i += 2) {
            TAddressRow row;
            row.number = int(i / 2 + 1);
            row.thumbnail = parts[i];
            row.source = i + 1 < parts.size() ? parts[i + 1] : QByteArray();
            row.width = int(input.size());
            // Every second row gets a byte count, so lists mix rows with and without one.
            if (i % 4 == 0)
                row.sourceBytes = input.size() * 1000;
            rows += row;
        }
        const QList<QList<QByteArray>> read = fnReadCsv(fnAddressListCsv(rows));
        // One more than the rows, for the heading line. A line end inside an address that was not
        // quoted would split a row and show up here.
        ASSERT_EQ(read.size(), rows.size() + 1);
        for (qsizetype r = 0; r < rows.size(); ++r) {
            const QList<QByteArray> &fields = read[r + 1];
            ASSERT_EQ(fields.size(), 6);
            ASSERT_EQ(fields[0], QByteArray::number(rows[r].number));
            // What a spreadsheet would take for a formula carries a quote before it.
            for (int f : {1, 2}) {
                const QByteArray &want = f == 1 ? rows[r].thumbnail : rows[r].source;
                const bool formula = !want.isEmpty() && QByteArray("=+-@").contains(want.front());
                // An address starting with = + - or @ is expected with one quote in front; the
                // others have to come back byte for byte.
                ASSERT_EQ(fields[f], formula ? '\'' + want : want);
            }
        }
    });
    EXPECT_GT(n, 1000);
    std::printf("%lld inputs\n", n);
}

TEST(Fuzz, LinkText)
{
    TFuzzer fuzz({"687474703a2f2f782f792e6a7067", "%68%74%74%70", "zz", "6"}, {"0", "f", "F", "%", "g", "\n", "00"});
    const qint64 n = fuzz.run([&](const QByteArray &input) {
        // Decoding may only shorten: two hex digits make one byte, so "6874" gives 2 bytes from 4.
        // The same bound holds for text that is no hex at all.
        const QByteArray binary = fnHexStringToBinString(input);
        ASSERT_LE(binary.size(), input.size());
        const QByteArray decoded = fnDecodeHex(input);
        ASSERT_LE(decoded.size(), input.size());
    });
    EXPECT_GT(n, 1000);
    std::printf("%lld inputs\n", n);
}
