#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// One picture of a batch as its list records it.
struct TPictureRecord {
    int n = 0; // 1-based, in table order
    QString keywords;
    QString service; // the profile's id
    QByteArray url;  // the source picture
    QByteArray thumbnail;
    int width = 0; // the source's, as the results said; 0 when they did not
    int height = 0;
    QString title;
    QByteArray page;
    QString file; // after a download; empty otherwise

    // What the check of its candidates found; nothing of it when none was checked.
    struct TFailedSource {
        QByteArray url;
        QString reason; // in the user's words
    };
    QByteArray used;            // the candidate taken: the first that passed
    bool usedThumbnail = false; // it is the thumbnail itself
    QString usedType;           // its real type ("JPEG", ...)
    int usedWidth = 0;          // from its header; 0 when unknown
    int usedHeight = 0;
    qint64 usedLength = -1;      // as its answer announced it; -1 when it did not
    QList<TFailedSource> failed; // in the order tried
};

struct TSourceCandidate;
struct TSourceCheckResult;
// The record's check fields from a picture's candidates and their checks.
void fnRecordSourceCheck(TPictureRecord &record, const QList<TSourceCandidate> &candidates,
                         const QList<TSourceCheckResult> &checks);

// A JSON line (".jsonl"): an object with every field, ending in "\n".
QByteArray fnPictureRecordJson(const TPictureRecord &record);

// CSV, UTF-8, CRLF: "url" and "caption" (the title) first, the columns a distributed
// downloader reads by default, then the rest; the failed candidates in one cell, a line
// "<url> <reason>" each.
QByteArray fnPictureRecordsCsvHeader();
QByteArray fnPictureRecordCsv(const TPictureRecord &record);
