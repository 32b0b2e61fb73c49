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
};

// A JSON line (".jsonl"): an object with every field, ending in "\n".
QByteArray fnPictureRecordJson(const TPictureRecord &record);

// CSV, UTF-8, CRLF: "url" and "caption" (the title) first, the columns a distributed
// downloader reads by default, then the rest.
QByteArray fnPictureRecordsCsvHeader();
QByteArray fnPictureRecordCsv(const TPictureRecord &record);
