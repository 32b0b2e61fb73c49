/*
 * Packs a picture into MIME data, together with its address as text and link, and writes picture
 * files into a temporary folder. Data built from a source file offers that file's own bytes at
 * once, while a thread pool job turns it into a PNG that joins the offer when ready; the two meet
 * in a block of state under a lock. A picture without source bytes goes out as image data, linked
 * to a local file if the caller names one.
 */
#include "app/PictureShare.h"

#include "platform/io/SourcePicture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMimeData>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>

#include <mutex>

namespace
{

// Only an http or https address with a host comes back; anything else gives an empty QUrl, so
// callers just test isValid().
QUrl fnWebUrl(const QByteArray &address)
{
    const QUrl url = QUrl::fromEncoded(address.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return url;
    return QUrl();
}

// Takes at most its limit; past it, the writer fails and stops.
class TCappedBuffer : public QBuffer
{
public:
    explicit TCappedBuffer(qint64 cap) : m_cap(cap) {}

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        // The limit is on the whole output, not on one write: with a cap of 100 and 90 bytes held,
        // 10 more fit and 11 fail.
        if (size() + len > m_cap)
            return -1;
        return QBuffer::writeData(data, len);
    }

private:
    qint64 m_cap;
};

// The job captures the shared block and its own copy of the file, but not this object, which may
// be deleted before the job ends.
class TSourceMime : public QMimeData
{
public:
    TSourceMime(const QByteArray &file, const QByteArray &format, qint64 maxPixels)
        : m_file(file), m_type(QStringLiteral("image/") + QString::fromLatin1(format).toLower()),
          m_shared(std::make_shared<TShared>())
    {
        // The offer may go while the encoder works; whoever is last frees it all. The global
        // pool is waited for when the program ends.
        QThreadPool::globalInstance()->start([shared = m_shared, file, maxPixels] {
            QByteArray png;
            {
                TSourcePicture source = fnDecodeSource(file, maxPixels);
                TCappedBuffer out(kClipboardPngBytes);
                out.open(QIODevice::WriteOnly);
                {
                    // Held just for this look: a lock kept through the encoding would make
                    // formats() and the destructor wait for it.
                    const std::lock_guard l(shared->lock);
                    if (shared->gone)
                        return;
                }
                // A failed decoding, or a PNG over the cap, leaves png empty, and formats() then
                // offers the source type without it.
                if (source.fault == TSourceFault::None && QImageWriter(&out, "png").write(source.image))
                    png = out.data();
            }
            const std::lock_guard l(shared->lock);
            if (!shared->gone)
                shared->png = std::move(png);
            shared->done = true;
        });
    }
    ~TSourceMime() override
    {
        const std::lock_guard l(m_shared->lock);
        m_shared->gone = true;
        m_shared->png = QByteArray();
    }

    QStringList formats() const override
    {
        // The list can grow between two calls, as PNG joins it once made. A source that is PNG
        // itself is listed once.
        QStringList out{m_type};
        {
            const std::lock_guard l(m_shared->lock);
            if (!m_shared->png.isEmpty() && m_type != QLatin1String("image/png"))
                out += QStringLiteral("image/png");
        }
        return out + QMimeData::formats();
    }
    bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        // Tested first, so that a PNG source answers with its original bytes and not the encoded
        // copy. Another source's PNG, asked for too early, comes back empty.
        if (mimeType == m_type)
            return m_file;
        if (mimeType == QLatin1String("image/png")) {
            const std::lock_guard l(m_shared->lock);
            return m_shared->png;
        }
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    struct TShared {
        std::mutex lock;
        QByteArray png;
        bool done = false;
        bool gone = false;
    };
    QByteArray m_file;
    QString m_type;
    std::shared_ptr<TShared> m_shared;
};

} // namespace

QMimeData *fnSourceMime(const QByteArray &file, const QByteArray &format, qint64 maxPixels, const QByteArray &address)
{
    auto *mime = new TSourceMime(file, format, maxPixels);
    const QString text = QString::fromUtf8(address);
    if (!text.isEmpty())
        mime->setText(text);
    const QUrl web = fnWebUrl(address);
    if (web.isValid())
        mime->setUrls({web});
    return mime;
}

// A null picture adds no image data, and an empty address no text. The caller receives a new
// object without a parent.
QMimeData *fnPictureMime(const QImage &picture, const QByteArray &address, const QString &file)
{
    auto *mime = new QMimeData;
    if (!picture.isNull())
        mime->setImageData(picture);
    const QString text = QString::fromUtf8(address);
    if (!text.isEmpty())
        mime->setText(text);
    const QUrl web = fnWebUrl(address);
    if (!file.isEmpty()) {
        // The URL list holds the local file alone here, so the web address travels in
        // text/x-moz-url instead.
        mime->setUrls({QUrl::fromLocalFile(file)});
        if (web.isValid()) {
            const QString entry = web.toString(QUrl::FullyEncoded) + QLatin1Char('\n') + QFileInfo(file).fileName();
            // The format is UTF-16, the address and the name parted by a line feed; each QChar
            // takes two bytes, hence the doubled size.
            mime->setData(QStringLiteral("text/x-moz-url"),
                          QByteArray(reinterpret_cast<const char *>(entry.utf16()), entry.size() * 2));
        }
    } else if (web.isValid()) {
        mime->setUrls({web});
    }
    return mime;
}

// The base name comes from the address and the extension from the format: "..my%20pic.final.jpeg"
// with format "JPEG" becomes "my_pic.final.jpg".
QString fnDragFileName(const QByteArray &address, const QByteArray &format, int number)
{
    // No hidden file, and no ".." left to climb with.
    QString name = fnWebUrl(address).fileName();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    const QString base = QFileInfo(name).completeBaseName();
    QString safe;
    for (const QChar c : base) {
        // Works on UTF-16 units, so a character stored as a surrogate pair turns into two
        // underscores.
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.'))
            safe += c;
        else
            safe += QLatin1Char('_');
    }
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    // No name the length of a page.
    safe.truncate(100);
    if (safe.isEmpty())
        safe = QStringLiteral("картинка-%1").arg(number);
    QString extension = QString::fromLatin1(format).toLower();
    if (extension == QLatin1String("jpeg"))
        extension = QStringLiteral("jpg");
    // Only ASCII letters and digits pass, so a format can bring no separator or dot into the name.
    if (extension.isEmpty() || !std::all_of(extension.begin(), extension.end(),
                                            [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }))
        extension = QStringLiteral("png");
    return safe + QLatin1Char('.') + extension;
}

TDragFiles::TDragFiles() = default;
// Destroying m_dir also deletes the folder and the files still in it, as QTemporaryDir does by
// default.
TDragFiles::~TDragFiles() = default;

QString TDragFiles::folder() const
{
    return m_dir ? m_dir->path() : QString();
}

// Returns the path of the finished file, or an empty string on failure. The source bytes are
// written unchanged if there are some; otherwise the picture is encoded as PNG.
QString TDragFiles::write(const QByteArray &file, const QByteArray &format, const QImage &picture,
                          const QByteArray &address, int number)
{
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lumora-drag-XXXXXX"));
        if (!m_dir->isValid()) {
            m_dir.reset();
            return QString();
        }
    }
    // The oldest folders go before the new one is added, so at most kKept remain, and a path
    // returned earlier stops working once its folder is dropped.
    while (m_folders.size() >= kKept)
        QDir(m_folders.takeFirst()).removeRecursively();
    // A folder of its own for each file lets two pictures with the same name keep it without one
    // replacing the other.
    const QString here = m_dir->filePath(QString::number(++m_serial));
    if (!QDir().mkpath(here))
        return QString();
    m_folders.append(here);
    const QString path = here + QLatin1Char('/') + fnDragFileName(address, file.isEmpty() ? "png" : format, number);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return QString();
    bool written = false;
    if (!file.isEmpty())
        written = out.write(file) == file.size();
    else
        written = picture.save(&out, "PNG");
    // Without a commit QSaveFile discards what was written, so no partial file appears under the
    // final name. The empty folder stays in m_folders and is removed in its turn.
    if (!written || !out.commit())
        return QString();
    return path;
}
