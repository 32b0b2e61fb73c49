#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// What was downloaded before, kept in an SQLite file so that a later download (of the
// window or of a batch, after a crash too) skips what is still on disk as it was written:
// the address, its file, size and SHA-256, when, for which keywords and from which service.
class TDownloadArchive
{
public:
    struct TEntry {
        QString file;
        qint64 size = 0;
        QByteArray sha256; // hex
    };

    // $XDG_DATA_HOME/lumora/archive.sqlite, or under ~/.local/share without it.
    static QString defaultLocation();

    // Opened, made with its folder when missing; a file that cannot be opened leaves the
    // archive closed with its reason, and every look-up then finds nothing.
    explicit TDownloadArchive(const QString &path);
    ~TDownloadArchive();
    TDownloadArchive(const TDownloadArchive &) = delete;
    TDownloadArchive &operator=(const TDownloadArchive &) = delete;

    bool isOpen() const { return !m_connection.isEmpty(); }
    const QString &error() const { return m_error; }

    std::optional<TEntry> find(const QByteArray &address) const;
    // The file of an address downloaded before, when it is still there with the size and
    // hash it was written with.
    std::optional<QString> intactFile(const QByteArray &address) const;
    struct TRecord {
        QByteArray address;
        QString file;
        qint64 size = 0;
        QByteArray sha256; // hex
        QString keywords;
        QString service;
    };
    // False (with error() set) when the entry could not be written.
    bool record(const QByteArray &address, const QString &file, qint64 size, const QByteArray &sha256,
                const QString &keywords, const QString &service);
    // All in one transaction: one wait for the disk instead of one an entry. False (with
    // error() set) when they could not be written; then none is.
    bool record(const QList<TRecord> &records);

    const QString &path() const { return m_path; }

    // The SHA-256 of a file in hex; empty when it cannot be read.
    static QByteArray fileHash(const QString &file, qint64 *size = nullptr);

private:
    QString m_path;
    QString m_connection;
    mutable QString m_error;
};
