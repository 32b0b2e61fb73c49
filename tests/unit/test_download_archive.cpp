/*
 * Tests an archive of finished downloads kept in a database file. A test writes a file, hashes it
 * and records address, path, size and hash; intactFile() must then return the path for that
 * address as long as the file on disk still matches. The tests work in temporary folders of their
 * own, so no state passes between them. The program brings its own main because the database needs
 * a live application object.
 */
#include "platform/io/DownloadArchive.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Opening with WriteOnly empties an existing file, so a second call replaces the content. The file
// is closed, and so flushed, when f goes out of scope, before a caller reads it.
QString fnWrite(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

bool fnRecord(TDownloadArchive &archive, const QByteArray &address, const QString &file)
{
    qint64 size = 0;
    const QByteArray hash = TDownloadArchive::fileHash(file, &size);
    return archive.record(address, file, size, hash, QStringLiteral("cat"), QStringLiteral("bing"));
}

TEST(DownloadArchive, AFileStillAsWrittenIsFoundUnderAnySpellingOfItsAddress)
{
    QTemporaryDir dir;
    const QString file = fnWrite(dir, QStringLiteral("a.jpg"), QByteArray(1000, 'a'));
    {
        // The db folder does not exist yet, so opening must create it. The inner scope destroys
        // this archive before the second one opens the same file.
        TDownloadArchive archive(dir.filePath(QStringLiteral("db/archive.sqlite")));
        ASSERT_TRUE(archive.isOpen()) << archive.error().toStdString();
        ASSERT_TRUE(fnRecord(archive, "https://Img.Example.com:443/p/a.jpg#top", file));
    }
    // A later start reads what an earlier one wrote.
    TDownloadArchive archive(dir.filePath(QStringLiteral("db/archive.sqlite")));
    for (const QByteArray &spelling :
         {QByteArray("https://img.example.com/p/a.jpg"), QByteArray("HTTPS://IMG.EXAMPLE.COM/p/a.jpg")})
        EXPECT_EQ(archive.intactFile(spelling), file) << spelling.toStdString();
    // Case counts in the path, unlike in the host, and the scheme is part of what identifies an
    // address.
    EXPECT_FALSE(archive.intactFile("https://img.example.com/p/A.jpg"));
    EXPECT_FALSE(archive.intactFile("http://img.example.com/p/a.jpg"));
}

// Archives written before keep matching: the hash is the file's SHA-256 in lower-case hex,
// also across the blocks it is read in.
TEST(DownloadArchive, TheHashIsTheFilesSha256)
{
    QTemporaryDir dir;
    // 716,813 bytes is an odd number, so with any even block size the last block is a short one.
    // The pattern repeats after 251 bytes, so neighbouring blocks of a power-of-two size differ
    // and a mix-up changes the hash.
    QByteArray large(700 * 1024 + 13, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 131 % 251);
    const struct {
        QByteArray bytes;
        QByteArray sha256;
    } cases[] = {
        {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {large, QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex()},
    };
    for (const auto &c : cases) {
        const QString file = fnWrite(dir, QStringLiteral("f.bin"), c.bytes);
        // Starts at -1 so that the 0 for the empty file has to come from fileHash.
        qint64 size = -1;
        EXPECT_EQ(TDownloadArchive::fileHash(file, &size), c.sha256) << c.bytes.size();
        EXPECT_EQ(size, c.bytes.size());
    }
    // A file that cannot be read gives no hash at all; an empty file has a real one, as in the
    // first row.
    EXPECT_TRUE(TDownloadArchive::fileHash(dir.filePath(QStringLiteral("none"))).isEmpty());
}

TEST(DownloadArchive, ABatchIsWrittenWhole)
{
    QTemporaryDir dir;
    TDownloadArchive archive(dir.filePath(QStringLiteral("archive.sqlite")));
    QList<TDownloadArchive::TRecord> batch;
    for (int i = 0; i < 3; ++i) {
        const QString file = fnWrite(dir, QStringLiteral("%1.jpg").arg(i), QByteArray(100 + i, 'b'));
        qint64 size = 0;
        const QByteArray hash = TDownloadArchive::fileHash(file, &size);
        batch.append({"https://x/" + QByteArray::number(i) + ".jpg", file, size, hash, QStringLiteral("k"),
                      QStringLiteral("bing")});
    }
    ASSERT_TRUE(archive.record(batch)) << archive.error().toStdString();
    for (const TDownloadArchive::TRecord &r : batch)
        EXPECT_EQ(archive.intactFile(r.address), r.file) << r.address.toStdString();
}

TEST(DownloadArchive, AFileChangedOrGoneIsDownloadedAgain)
{
    QTemporaryDir dir;
    TDownloadArchive archive(dir.filePath(QStringLiteral("archive.sqlite")));
    const QString changed = fnWrite(dir, QStringLiteral("c.jpg"), QByteArray(1000, 'c'));
    const QString gone = fnWrite(dir, QStringLiteral("g.jpg"), QByteArray(10, 'g'));
    ASSERT_TRUE(fnRecord(archive, "https://x/c.jpg", changed));
    ASSERT_TRUE(fnRecord(archive, "https://x/g.jpg", gone));
    // The same size, other bytes.
    fnWrite(dir, QStringLiteral("c.jpg"), QByteArray(1000, 'd'));
    QFile::remove(gone);
    EXPECT_FALSE(archive.intactFile("https://x/c.jpg"));
    EXPECT_FALSE(archive.intactFile("https://x/g.jpg"));
    // The record itself stays: the archive still knows the address although the file no longer
    // matches.
    ASSERT_TRUE(archive.find("https://x/c.jpg"));
}

TEST(DownloadArchive, AnArchiveThatCannotBeOpenedFindsNothing)
{
    QTemporaryDir dir;
    // A plain file stands where a folder would be needed, so the database cannot be created below
    // it.
    const QString blocker = fnWrite(dir, QStringLiteral("file"), "x");
    TDownloadArchive archive(blocker + QStringLiteral("/archive.sqlite"));
    EXPECT_FALSE(archive.isOpen());
    EXPECT_FALSE(archive.error().isEmpty());
    EXPECT_FALSE(archive.intactFile("https://x/c.jpg"));
    EXPECT_FALSE(archive.record("https://x/c.jpg", blocker, 1, "00", QString(), QString()));
}

} // namespace

int main(int argc, char **argv)
{
    // The SQL driver is a plugin, found through the application object.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
