#include "session/SourceDownloads.h"

#include "core/BulkRules.h"
#include "core/PictureSniff.h"
#include "core/RedirectRules.h"
#include "platform/io/DownloadArchive.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Hashes each file written and records it in the archive off the window's thread: hashing a
// picture costs more than fetching it over a near network, and the disk's wait for a commit
// would freeze the window. The writer has a connection of its own (an SQLite connection
// stays with the thread that made it) and writes all hashed meanwhile in one transaction.
class TSourceDownloads::TRecorder
{
public:
    explicit TRecorder(const QString &archivePath) : m_writer([this, archivePath] { write(archivePath); })
    {
        // A hash takes a seventh of a fetch over a near network: two keep up with any, and
        // leave the cores to the transfers and the window.
        for (std::thread &hasher : m_hashers)
            hasher = std::thread([this] { hash(); });
    }
    ~TRecorder()
    {
        {
            const std::lock_guard lock(m_lock);
            m_hashersStop = true;
        }
        m_work.notify_all();
        for (std::thread &hasher : m_hashers)
            hasher.join();
        {
            const std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_writer.join();
    }

    // `record` without its size and hash: they are taken from the file.
    void add(TDownloadArchive::TRecord record)
    {
        bool wake = false;
        {
            const std::lock_guard lock(m_lock);
            ++m_pending;
            m_toHash.append(std::move(record));
            // A hasher is woken for a few files, not for each: a wake costs the window's
            // thread a twentieth of a near network's transfer. They look by themselves too.
            wake = m_toHash.size() >= kWakeFor;
        }
        if (wake)
            m_work.notify_one();
    }

    // What is hashed from now on is written at once: nothing more comes to gather it with.
    void flush()
    {
        {
            const std::lock_guard lock(m_lock);
            m_flush = true;
        }
        m_work.notify_all();
        m_changed.notify_all();
    }

    // Whether all given are recorded, waiting at most waitMs for it.
    bool idle(int waitMs = 0) const
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_pending == 0; });
    }

private:
    void hash()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            while (!m_toHash.isEmpty()) {
                TDownloadArchive::TRecord record = m_toHash.takeFirst();
                lock.unlock();
                record.sha256 = TDownloadArchive::fileHash(record.file, &record.size);
                lock.lock();
                m_hashed.append(std::move(record));
                m_changed.notify_all();
            }
            if (m_hashersStop)
                return;
            m_work.wait_for(lock, std::chrono::milliseconds(kLookMs), [this] {
                return m_hashersStop || m_toHash.size() >= kWakeFor || (m_flush && !m_toHash.isEmpty());
            });
        }
    }

    void write(const QString &path)
    {
        TDownloadArchive archive(path);
        std::unique_lock lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_hashed.isEmpty() || m_stop; });
            if (m_hashed.isEmpty())
                return;
            // A commit waits for the disk (and holds up others writing to the same one): one
            // a while, not one a file. A crash loses no more than the while's records. Over a
            // near network a while brings hundreds: they go in parts, so that the end of the
            // download does not wait for the whole while's writing.
            m_changed.wait_for(lock, std::chrono::milliseconds(kGatherMs),
                               [this] { return m_stop || m_flush || m_hashed.size() >= kBatchRecords; });
            const QList<TDownloadArchive::TRecord> batch = std::exchange(m_hashed, {});
            lock.unlock();
            archive.record(batch);
            lock.lock();
            m_pending -= int(batch.size());
            m_changed.notify_all();
        }
    }

    std::thread m_hashers[2];
    mutable std::mutex m_lock;
    std::condition_variable m_work;            // for the hashers
    mutable std::condition_variable m_changed; // for the writer and idle()
    QList<TDownloadArchive::TRecord> m_toHash;
    QList<TDownloadArchive::TRecord> m_hashed;
    int m_pending = 0; // given and not yet recorded
    bool m_hashersStop = false;
    bool m_stop = false;
    bool m_flush = false;
    static constexpr int kWakeFor = 8;
    static constexpr int kLookMs = 5;
    static constexpr int kGatherMs = 250;
    static constexpr int kBatchRecords = 64;
    std::thread m_writer; // last: it starts once the rest is there
};

namespace
{

// Into place unless the name is taken, in one step where the file system offers it; errno
// tells why not.
bool fnRenameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A link fails on a taken name too.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    // No links either (FAT): asked first, then moved.
    if (::access(to.constData(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

} // namespace

TSourceDownloads::TPart::~TPart()
{
    if (!kept && !m_unnamed && !fileName().isEmpty())
        remove();
}

bool TSourceDownloads::TPart::make(const QString &folder)
{
    // Linked into place once whole: one step in the folder instead of a name made and a
    // rename, and nothing to clear away after a crash.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            m_unnamed = true;
            return true;
        }
        ::close(fd);
    }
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

qint64 TSourceDownloads::TPart::writeData(const char *data, qint64 len)
{
    // Enough for any type's magic (a JPEG's three bytes, an AVIF's brands); no copy of more.
    constexpr qsizetype kHeadBytes = 4096;
    if (head.size() < kHeadBytes)
        head.append(data, qsizetype(std::min<qint64>(len, kHeadBytes - head.size())));
    return QFile::writeData(data, len);
}

bool TSourceDownloads::TPart::finish()
{
    if (!isOpen() || !flush())
        return false;
    // A named one is closed before its rename, where a network file system reports what it
    // could not write; an unnamed one only has its link to go by.
    if (!m_unnamed)
        close();
    return error() == QFileDevice::NoError;
}

bool TSourceDownloads::TPart::place(const QByteArray &path)
{
    if (!m_unnamed)
        return fnRenameNoReplace(QFile::encodeName(fileName()), path);
    // By its descriptor where the kernel lets the file's opener do it, else by its entry in
    // /proc; either refuses a taken name.
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor && ::linkat(int(handle()), "", AT_FDCWD, path.constData(), AT_EMPTY_PATH) == 0)
        return true;
    if (byDescriptor && errno != ENOENT && errno != EPERM)
        return false;
    byDescriptor = false;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(handle());
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0;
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
    if (m_options.archive)
        m_recorder = std::make_unique<TRecorder>(m_options.archive->path());
    m_recordsBefore =
        QDirIterator(m_options.folder, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::System).hasNext();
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
    if (m_recorder)
        m_recorder->flush();
}

bool TSourceDownloads::finished() const
{
    return m_queue.finished() && m_archived.empty() && (!m_recorder || m_recorder->idle());
}

std::vector<TSourceDownloads::TResult> TSourceDownloads::poll(int waitMs)
{
    std::vector<TResult> results = std::exchange(m_archived, {});
    if (m_queue.finished()) {
        // Only the archive's records are left to wait for.
        if (m_recorder) {
            m_recorder->flush();
            if (results.empty())
                m_recorder->idle(waitMs);
        }
        return results;
    }
    const QDate today = QDate::currentDate();
    for (const TDownloadQueue::TEnded &ended : m_queue.poll(results.empty() ? waitMs : 0)) {
        TResult r = store(ended, today);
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
    QList<TPictureRecord::TFailedSource> &failures = m_failures[result.index];
    failures.append({item.record.url, result.failure});
    // The record keeps what a check found dead before; each address once.
    QList<TPictureRecord::TFailedSource> &failed = item.record.failed;
    if (std::none_of(failed.cbegin(), failed.cend(), [&](const auto &f) { return f.url == item.record.url; }))
        failed.append(failures.back());
    if (tries >= item.fallbacks.size()) {
        result.failures = std::exchange(failures, {});
        return true;
    }
    item.record.url = item.fallbacks[tries++];
    m_queue.add(item.record.url, result.index);
    return false;
}

TSourceDownloads::TResult TSourceDownloads::store(const TDownloadQueue::TEnded &ended, const QDate &today)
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
    const TSniffedPicture sniffed = part ? fnSniffPicture(part->head) : TSniffedPicture{};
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
    fields.date = today;
    fields.ext = sniffed.isPicture() ? fnPictureTypeExt(sniffed.type) : fnSourceFileExt(ended.contentType, address);
    // The last bytes reach the disk here, or fail to; only a whole file goes into place.
    const qint64 bytes = part && part->isOpen() ? part->pos() : 0;
    if (!part || !part->finish()) {
        result.failure = QStringLiteral("файл не записан: ") + (part ? part->errorString() : QString());
        return result;
    }
    // Once another address than the first brought it, or than the one a check chose, the
    // record says what the file is.
    if ((m_tries[ended.tag] > 0 || !record.used.isEmpty()) && record.used != record.url) {
        record.used = record.url;
        record.usedThumbnail = !record.thumbnail.isEmpty() && record.url == record.thumbnail;
        record.usedType = sniffed.isPicture() ? fnPictureTypeName(sniffed.type) : QString();
        record.usedWidth = std::max(0, sniffed.size.width());
        record.usedHeight = std::max(0, sniffed.size.height());
        record.usedLength = bytes;
    }
    const QDir dir(m_options.folder);
    int refused = 0;
    // The move into place finds a name taken, without a question to the disk about each
    // name first; a record's name taken keeps its picture's name taken too (this
    // download's own records lie beside its own pictures, whose names are taken anyway).
    const QString name = fnFreeFileName(fnNameFromTemplate(m_options.nameTemplate, fields), [&](const QString &c) {
        if (m_recordsBefore && QFileInfo::exists(dir.filePath(c + QStringLiteral(".json"))))
            return true;
        refused = part->place(QFile::encodeName(dir.filePath(c))) ? 0 : errno;
        return refused == EEXIST;
    });
    if (refused != 0) {
        result.failure = QStringLiteral("файл не записан: ") + qt_error_string(refused);
        return result;
    }
    const QString path = dir.filePath(name);
    part->kept = true;
    result.file = path;
    result.bytes = bytes;
    record.file = path;
    if (m_recorder)
        m_recorder->add({record.url, path, 0, {}, record.keywords, record.service});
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

QString fnFailuresText(const QList<TPictureRecord::TFailedSource> &failures)
{
    QStringList parts;
    for (const TPictureRecord::TFailedSource &f : failures)
        parts << QString::fromUtf8(f.url) + QStringLiteral(" — ") + f.reason;
    return parts.join(QStringLiteral("; "));
}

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
