#include "session/SourceDownloads.h"

#include "core/BulkRules.h"
#include "core/PictureSniff.h"
#include "core/RedirectRules.h"
#include "platform/io/DownloadArchive.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>

TSourceDownloads::TPart::~TPart()
{
    if (!kept && !fileName().isEmpty())
        remove();
}

bool TSourceDownloads::TPart::make(const QString &folder)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral(".lumora-");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
        setFileName(QDir(folder).filePath(name + QStringLiteral(".part")));
        if (open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        // Only a name taken is worth another try.
        if (!exists())
            break;
    }
    setFileName(QString());
    return false;
}

TSourceDownloads::TSourceDownloads(THttpClient &http, const THttpLimits &limits, TOptions options, QList<TItem> items)
    : m_queue(http, fnSourceLimits(limits), options.connections), m_options(std::move(options)),
      m_items(std::move(items))
{
    for (int i = 0; i < m_items.size(); ++i) {
        const QByteArray &url = m_items[i].record.url;
        if (m_options.archive) {
            if (const std::optional<QString> file = m_options.archive->intactFile(url)) {
                TResult r;
                r.index = i;
                r.file = *file;
                r.alreadyDownloaded = true;
                r.bytes = QFileInfo(*file).size();
                m_archived.push_back(r);
                continue;
            }
        }
        m_queue.add(url, i);
    }
    m_queue.DeviceFor = [this](int tag) -> QIODevice * {
        auto part = std::make_unique<TPart>();
        // One that cannot be made takes no byte, and its download fails as unwritten.
        part->make(m_options.folder);
        return m_parts.emplace(tag, std::move(part)).first->second.get();
    };
}

TSourceDownloads::~TSourceDownloads()
{
    cancel();
}

void TSourceDownloads::cancel()
{
    m_queue.cancel();
    m_archived.clear();
    // What arrived of the bodies under way goes with them.
    m_parts.clear();
}

std::vector<TSourceDownloads::TResult> TSourceDownloads::poll(int waitMs)
{
    std::vector<TResult> results = std::exchange(m_archived, {});
    for (const TDownloadQueue::TEnded &ended : m_queue.poll(results.empty() ? waitMs : 0)) {
        TResult r = store(ended);
        if (r.failure.isEmpty() || fallBack(r))
            results.push_back(r);
    }
    return results;
}

bool TSourceDownloads::fallBack(TResult &result)
{
    TItem &item = m_items[result.index];
    int &tries = m_tries[result.index];
    result.tries = tries + 1;
    if (tries >= item.fallbacks.size())
        return true;
    item.record.url = item.fallbacks[tries++];
    m_queue.add(item.record.url, result.index);
    return false;
}

TSourceDownloads::TResult TSourceDownloads::store(const TDownloadQueue::TEnded &ended)
{
    TResult result;
    result.index = ended.tag;
    TPictureRecord &record = m_items[ended.tag].record;
    std::unique_ptr<TPart> part;
    if (const auto found = m_parts.find(ended.tag); found != m_parts.end()) {
        part = std::move(found->second);
        m_parts.erase(found);
    }
    if (ended.error) {
        result.failure = fnFailureReason(*ended.error);
        return result;
    }
    const QString address = QString::fromUtf8(record.url);
    // A page or an error body in place of the picture is never kept as one; the name
    // takes the type the bytes are of.
    TSniffedPicture sniffed;
    if (part && part->flush()) {
        QFile head(part->fileName());
        if (head.open(QIODevice::ReadOnly))
            sniffed = fnSniffPicture(head.read(kSniffBytes));
    }
    if (part && !sniffed.isPicture()) {
        result.failure = fnPictureTypeName(TPictureType::None);
        return result;
    }
    TNameFields fields;
    fields.keys = record.keywords;
    fields.n = record.n;
    fields.service = record.service;
    fields.title = record.title;
    fields.width = record.width;
    fields.height = record.height;
    fields.host = QUrl(address, QUrl::TolerantMode).host();
    fields.date = QDate::currentDate();
    fields.ext = sniffed.isPicture() ? fnPictureTypeExt(sniffed.type) : fnSourceFileExt(ended.contentType, address);
    const QDir dir(m_options.folder);
    const QString name = fnFreeFileName(fnNameFromTemplate(m_options.nameTemplate, fields), [&](const QString &c) {
        return QFileInfo::exists(dir.filePath(c)) || QFileInfo::exists(dir.filePath(c + QStringLiteral(".json")));
    });
    const QString path = dir.filePath(name);
    // The last bytes reach the disk here, or fail to; only a whole file is renamed.
    const qint64 bytes = part ? part->size() : 0;
    if (!part || !part->flush() || part->error() != QFileDevice::NoError || !part->rename(path)) {
        result.failure = QStringLiteral("файл не записан: ") + (part ? part->errorString() : QString());
        return result;
    }
    part->kept = true;
    part->close();
    result.file = path;
    result.bytes = bytes;
    record.file = path;
    if (m_options.archive) {
        qint64 size = 0;
        const QByteArray hash = TDownloadArchive::fileHash(path, &size);
        m_options.archive->record(record.url, path, size, hash, record.keywords, record.service);
    }
    if (m_options.sidecars) {
        QJsonObject o = QJsonDocument::fromJson(fnPictureRecordJson(record)).object();
        o.insert(QStringLiteral("date"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        o.insert(QStringLiteral("bytes"), bytes);
        QSaveFile sidecar(path + QStringLiteral(".json"));
        if (!sidecar.open(QIODevice::WriteOnly) ||
            sidecar.write(QJsonDocument(o).toJson(QJsonDocument::Indented)) < 0 || !sidecar.commit())
            result.failure = QStringLiteral("файл описания не записан: ") + sidecar.errorString();
    }
    return result;
}

namespace
{

QString fnRefusalReason(const THttpError &error)
{
    if (error.failure() == THttpFailure::Redirect) {
        const QString target = QStringLiteral(" (") + QString::fromUtf8(error.target()) + QLatin1Char(')');
        const QString redirect = QStringLiteral("перенаправление отклонено: ");
        switch (error.redirect()) {
        case TRedirectRefusal::TooMany:
            return redirect + QStringLiteral("слишком много перенаправлений");
        case TRedirectRefusal::NotHttp:
            return redirect + QStringLiteral("адрес не HTTP") + target;
        case TRedirectRefusal::Insecure:
            return redirect + QStringLiteral("с HTTPS на HTTP") + target;
        case TRedirectRefusal::OtherSite:
            return redirect + QStringLiteral("на другой сайт") + target;
        case TRedirectRefusal::None:
            break;
        }
    }
    switch (error.refusal()) {
    case THttpRefusal::Empty:
        return QStringLiteral("пустой ответ сервера");
    case THttpRefusal::Length:
        return QStringLiteral("длина ответа не совпадает с заявленной");
    case THttpRefusal::None:
        break;
    }
    return {};
}

} // namespace

QString fnFailureReason(const THttpError &error)
{
    if (const QString refused = fnRefusalReason(error); !refused.isEmpty())
        return refused;
    const QString text = QString::fromStdString(error.what());
    if (text.contains(QLatin1String("certificate"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("SSL"), Qt::CaseSensitive))
        return QStringLiteral("ошибка сертификата");
    switch (error.failure()) {
    case THttpFailure::Status:
        return QStringLiteral("ответ HTTP %1").arg(error.status());
    case THttpFailure::TimeOut:
        return QStringLiteral("время ожидания истекло");
    case THttpFailure::TooLarge:
        return QStringLiteral("файл слишком большой");
    case THttpFailure::Connect:
        return QStringLiteral("нет соединения с сервером");
    case THttpFailure::Address:
        return QStringLiteral("адрес не поддерживается");
    case THttpFailure::Cancelled:
        return QStringLiteral("отменено");
    case THttpFailure::Write:
        return QStringLiteral("файл не записан");
    case THttpFailure::Certificate:
        return QStringLiteral("ошибка сертификата");
    case THttpFailure::Redirect:
        return fnRedirectRefusalText(error.redirect());
    case THttpFailure::Transfer:
    case THttpFailure::Busy:
        break;
    }
    return QStringLiteral("соединение прервано");
}
