#include "core/BatchList.h"

#include "core/BulkRules.h"

#include "core/SourceCandidates.h"

#include <QJsonArray>

#include <QJsonDocument>
#include <QJsonObject>

namespace
{

QByteArray fnSize(int n)
{
    return n > 0 ? QByteArray::number(n) : QByteArray();
}

QByteArray fnCheckFields(const TPictureRecord &r)
{
    QByteArray failed;
    for (const TPictureRecord::TFailedSource &f : r.failed)
        failed += (failed.isEmpty() ? "" : "\n") + f.url + ' ' + f.reason.toUtf8();
    if (r.used.isEmpty())
        return ",,,,,," + fnCsvField(failed);
    return fnCsvField(r.used) + ',' + (r.usedThumbnail ? "1" : "0") + ',' + fnCsvField(r.usedType.toUtf8()) + ',' +
           fnSize(r.usedWidth) + ',' + fnSize(r.usedHeight) + ',' +
           (r.usedLength >= 0 ? QByteArray::number(r.usedLength) : QByteArray()) + ',' + fnCsvField(failed);
}

} // namespace

QByteArray fnPictureRecordJson(const TPictureRecord &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("n"), r.n);
    o.insert(QStringLiteral("keywords"), r.keywords);
    o.insert(QStringLiteral("service"), r.service);
    o.insert(QStringLiteral("url"), QString::fromUtf8(r.url));
    o.insert(QStringLiteral("thumbnail"), QString::fromUtf8(r.thumbnail));
    o.insert(QStringLiteral("width"), r.width > 0 ? QJsonValue(r.width) : QJsonValue());
    o.insert(QStringLiteral("height"), r.height > 0 ? QJsonValue(r.height) : QJsonValue());
    o.insert(QStringLiteral("title"), r.title);
    o.insert(QStringLiteral("page"), QString::fromUtf8(r.page));
    if (!r.file.isEmpty())
        o.insert(QStringLiteral("file"), r.file);
    if (!r.used.isEmpty()) {
        o.insert(QStringLiteral("used"), QString::fromUtf8(r.used));
        o.insert(QStringLiteral("used_thumbnail"), r.usedThumbnail);
        o.insert(QStringLiteral("used_type"), r.usedType);
        o.insert(QStringLiteral("used_width"), r.usedWidth > 0 ? QJsonValue(r.usedWidth) : QJsonValue());
        o.insert(QStringLiteral("used_height"), r.usedHeight > 0 ? QJsonValue(r.usedHeight) : QJsonValue());
        o.insert(QStringLiteral("used_length"), r.usedLength >= 0 ? QJsonValue(r.usedLength) : QJsonValue());
    }
    if (!r.failed.isEmpty()) {
        QJsonArray failed;
        for (const TPictureRecord::TFailedSource &f : r.failed)
            failed.append(
                QJsonObject{{QStringLiteral("url"), QString::fromUtf8(f.url)}, {QStringLiteral("reason"), f.reason}});
        o.insert(QStringLiteral("failed"), failed);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray fnPictureRecordsCsvHeader()
{
    return "url,caption,n,keywords,service,thumbnail,width,height,page,file,"
           "used,used_thumbnail,used_type,used_width,used_height,used_length,failed\r\n";
}

QByteArray fnPictureRecordCsv(const TPictureRecord &r)
{
    return fnCsvField(r.url) + ',' + fnCsvField(r.title.toUtf8()) + ',' + QByteArray::number(r.n) + ',' +
           fnCsvField(r.keywords.toUtf8()) + ',' + fnCsvField(r.service.toUtf8()) + ',' + fnCsvField(r.thumbnail) +
           ',' + fnSize(r.width) + ',' + fnSize(r.height) + ',' + fnCsvField(r.page) + ',' +
           fnCsvField(r.file.toUtf8()) + ',' + fnCheckFields(r) + "\r\n";
}

void fnRecordSourceCheck(TPictureRecord &record, const QList<TSourceCandidate> &candidates,
                         const QList<TSourceCheckResult> &checks)
{
    record.failed.clear();
    record.used.clear();
    record.usedThumbnail = false;
    record.usedType.clear();
    record.usedWidth = record.usedHeight = 0;
    record.usedLength = -1;
    const int chosen = fnChosenSource(checks);
    for (qsizetype i = 0; i < checks.size() && i < candidates.size(); ++i) {
        if (checks[i].dead())
            record.failed.append({candidates[i].url, checks[i].reason});
    }
    if (chosen < 0 || chosen >= candidates.size())
        return;
    const TSourceCheckResult &c = checks[chosen];
    record.used = candidates[chosen].url;
    record.usedThumbnail = candidates[chosen].thumbnail;
    record.usedType = fnPictureTypeName(c.type);
    record.usedWidth = c.size.width() > 0 ? c.size.width() : 0;
    record.usedHeight = c.size.height() > 0 ? c.size.height() : 0;
    record.usedLength = c.length;
}
