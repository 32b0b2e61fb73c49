#include "platform/io/DownloadArchive.h"

#include "core/SourceAddress.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <vector>

namespace
{

// One form of an address, so that the same picture asked in another spelling is found.
QByteArray fnArchiveKey(const QByteArray &address)
{
    return fnNormalSourceAddress(address, {});
}

} // namespace

QString TDownloadArchive::defaultLocation()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/lumora/archive.sqlite");
}

TDownloadArchive::TDownloadArchive(const QString &path) : m_path(path)
{
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("lumora-archive-%1").arg(++counter);
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Another instance writing at the same time is waited for, not failed.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            m_error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            // A commit appends to the log without waiting for the disk: a record is then as
            // lasting as the file it describes, which is not synced either (and one the disk
            // lost is found changed and downloaded again). A crash of the program loses none.
            q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS downloads (address TEXT PRIMARY KEY, file TEXT "
                                       "NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, date TEXT NOT NULL, "
                                       "keywords TEXT, service TEXT)")))
                m_error = q.lastError().text();
            else
                m_connection = name;
        }
    }
    if (m_connection.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

TDownloadArchive::~TDownloadArchive()
{
    if (m_connection.isEmpty())
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

std::optional<TDownloadArchive::TEntry> TDownloadArchive::find(const QByteArray &address) const
{
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT file, size, sha256 FROM downloads WHERE address = ?"));
    q.addBindValue(QString::fromUtf8(fnArchiveKey(address)));
    if (!q.exec()) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return TEntry{q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toString().toLatin1()};
}

std::optional<QString> TDownloadArchive::intactFile(const QByteArray &address) const
{
    const std::optional<TEntry> entry = find(address);
    if (!entry || !QFileInfo(entry->file).isFile() || QFileInfo(entry->file).size() != entry->size)
        return std::nullopt;
    if (fileHash(entry->file) != entry->sha256)
        return std::nullopt;
    return entry->file;
}

bool TDownloadArchive::record(const QByteArray &address, const QString &file, qint64 size, const QByteArray &sha256,
                              const QString &keywords, const QString &service)
{
    return record(QList<TRecord>{{address, file, size, sha256, keywords, service}});
}

bool TDownloadArchive::record(const QList<TRecord> &records)
{
    if (!isOpen())
        return false;
    if (records.isEmpty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool many = records.size() > 1;
    if (many && !db.transaction()) {
        m_error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO downloads (address, file, size, sha256, date, keywords, service) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)"));
    const QString date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    for (const TRecord &r : records) {
        q.bindValue(0, QString::fromUtf8(fnArchiveKey(r.address)));
        q.bindValue(1, QFileInfo(r.file).absoluteFilePath());
        q.bindValue(2, r.size);
        q.bindValue(3, QString::fromLatin1(r.sha256));
        q.bindValue(4, date);
        q.bindValue(5, r.keywords);
        q.bindValue(6, r.service);
        if (!q.exec()) {
            m_error = q.lastError().text();
            if (many)
                db.rollback();
            return false;
        }
    }
    if (many && !db.commit()) {
        m_error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

QByteArray TDownloadArchive::fileHash(const QString &file, qint64 *size)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // Not QCryptographicHash: OpenSSL's uses the processor's SHA instructions, some seven
    // times as fast, and a download of many hashes every file.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return QByteArray();
    qint64 total = 0;
    // One a thread, kept: a block made anew for each file costs its page faults, more than
    // the hash of a picture.
    constexpr qint64 kBlockBytes = 256 * 1024;
    thread_local const std::unique_ptr<char[]> block(new char[kBlockBytes]);
    for (;;) {
        const qint64 n = f.read(block.get(), kBlockBytes);
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.get(), size_t(n)) != 1)
            return QByteArray();
        total += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return QByteArray();
    if (size)
        *size = total;
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}
