#pragma once
#include "core/PictureList.h"
#include "search/SiteProfile.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <optional>

// One result a profile's page script returned, checked.
struct TScriptResult {
    QByteArray thumbnail; // http, https or data address
    QByteArray source;    // http or https address
    int width = 0;        // as the page says; 0 when unknown
    int height = 0;
    QString title;
    QByteArray page; // the page the picture is on; empty when unknown
    QString id;      // the service's own id of the result (an md5, say); empty when none
    // Further copies in order of preference, each an http or https address like `source`,
    // those that are not left out; at most TScriptLimits::maxSources.
    QList<TPictureSource> sources;
};

// What a script's answer may hold.
struct TScriptLimits {
    int maxResults = 1000;
    qsizetype maxAddress = 8 * 1024;            // an http(s) address
    qsizetype maxDataAddress = 6 * 1024 * 1024; // a data: thumbnail, its base64 text
    qsizetype maxTitle = 300;
    int maxSources = 16; // a result's further copies
};

// The results of a script's answer, in its order. An answer that is not a list, or an entry
// without a usable thumbnail and source, is refused: the reason goes to `problem` and the
// entries before it stay. Strings are cut to their limits; a too long address is refused.
// An entry's `sources: [{url, width, height}, ...]` are its further copies: one whose
// address would not do as its source, or repeats it, is left out, and so is every one
// after the first maxSources (only four times as many are looked at).
QList<TScriptResult> fnCheckScriptResults(const QVariant &answer, QString &problem,
                                          const TScriptLimits &limits = TScriptLimits());

// A script's whole answer: its results, or the step it says failed. Besides a bare list a
// script may answer {results: [...], state: {name: "value"}, last: true} (what later
// requests need, and whether this page was the last one), or {error: "structure" |
// "token" | "refused", detail: "...", status: N}.
struct TScriptAnswer {
    enum class TError { None, Structure, Token, Refused };
    QList<TScriptResult> results;
    int entries = 0; // the entries of the list, usable or not, before any repeat was left out
    QMap<QString, QString> state;
    bool last = false;
    TError error = TError::None;
    QString detail;
    int status = 0; // Refused: the HTTP status the service answered with; 0 when unknown
};
TScriptAnswer fnCheckScriptAnswer(const QVariant &answer, QString &problem,
                                  const TScriptLimits &limits = TScriptLimits());

// The first capture of the first pattern that matches the text: a session key a page
// carries, in any of the forms its service writes it. Nothing when none matches, or when
// what was caught could change a request (controls, quotes, spaces, "&") or is too long.
std::optional<QString> fnFindToken(const QString &text, const QStringList &patterns);

// What makes two results one picture: the service's own id when it gives one, otherwise
// the source address normalised (fnNormalisedAddress).
QString fnResultKey(const TScriptResult &result);
// An address as a key: scheme and host in lower case, http and https alike, no default
// port, no fragment, percent-escapes of unreserved characters decoded and the others in
// upper case, an empty path as "/".
QString fnNormalisedAddress(const QByteArray &address);

// Whether a refusal of the service's is a rate limit rather than a request it found
// malformed: 429 and 202 always are; so are the first page's other refusals, since that
// request was the service's own form; a later page's other 4xx is a malformed request.
bool fnRefusalIsThrottling(int status, bool laterPage);

// The bytes of a data: address ("data:image/png;base64,...", or percent-encoded), or nothing
// when it is not one or would be larger than maxBytes (told before it is decoded).
std::optional<QByteArray> fnDecodeDataAddress(const QByteArray &address, qint64 maxBytes);

// The first of the detectors that recognises the page: by its address, a header of its
// answer (name case-insensitive) or a selector the document has an element for
// (selectorHits[i] for the i-th detector with a selector, in order).
std::optional<TSiteDetector::TKind> fnDetectPage(const QList<TSiteDetector> &detectors, const QString &address,
                                                 const QList<QPair<QByteArray, QByteArray>> &headers,
                                                 const QList<bool> &selectorHits);
// The selectors of the detectors that have one, in order.
QStringList fnDetectorSelectors(const QList<TSiteDetector> &detectors);
