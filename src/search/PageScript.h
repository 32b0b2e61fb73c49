#pragma once
#include "search/SiteProfile.h"

#include <QByteArray>
#include <QList>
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
};

// What a script's answer may hold.
struct TScriptLimits {
    int maxResults = 1000;
    qsizetype maxAddress = 8 * 1024;            // an http(s) address
    qsizetype maxDataAddress = 6 * 1024 * 1024; // a data: thumbnail, its base64 text
    qsizetype maxTitle = 300;
};

// The results of a script's answer, in its order. An answer that is not a list, or an entry
// without a usable thumbnail and source, is refused: the reason goes to `problem` and the
// entries before it stay. Strings are cut to their limits; a too long address is refused.
QList<TScriptResult> fnCheckScriptResults(const QVariant &answer, QString &problem,
                                          const TScriptLimits &limits = TScriptLimits());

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
