#include "core/BatchList.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace
{

QByteArray fnField(QByteArray field)
{
    // A leading formula sign would make a spreadsheet run the page's text.
    if (!field.isEmpty() && QByteArray("=+-@").contains(field.front()))
        field.prepend('\'');
    if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r'))
        return '"' + field.replace("\"", "\"\"") + '"';
    return field;
}

QByteArray fnSize(int n)
{
    return n > 0 ? QByteArray::number(n) : QByteArray();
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
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray fnPictureRecordsCsvHeader()
{
    return "url,caption,n,keywords,service,thumbnail,width,height,page,file\r\n";
}

QByteArray fnPictureRecordCsv(const TPictureRecord &r)
{
    return fnField(r.url) + ',' + fnField(r.title.toUtf8()) + ',' + QByteArray::number(r.n) + ',' +
           fnField(r.keywords.toUtf8()) + ',' + fnField(r.service.toUtf8()) + ',' + fnField(r.thumbnail) + ',' +
           fnSize(r.width) + ',' + fnSize(r.height) + ',' + fnField(r.page) + ',' + fnField(r.file.toUtf8()) + "\r\n";
}
