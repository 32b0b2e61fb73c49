#include "platform/io/SettingsFile.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <limits>
#include <optional>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The profile services hand out at most this many characters of a value.
constexpr qsizetype kMaxValueLength = 2047;
// A settings file is a few hundred bytes; anything much larger is not one. The program's
// own entries may come on top of what another program left, so that a file it has read
// and written back is never too large to be read again.
constexpr qint64 kMaxOthersBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxFileBytes = kMaxOthersBytes + 256 * 1024;
// A file at least this large is read once while it stays the same.
constexpr qint64 kKeptFileBytes = 64 * 1024;

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf16LeBom("\xFF\xFE");
const QByteArray kUtf16BeBom("\xFE\xFF");

enum class TEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };

// The whole text at once with its line breaks; lines are found by scanning, so that a file
// of nothing but line breaks costs no more than any other.
struct TProfileText {
    bool readable = true;
    TEncoding encoding = TEncoding::Utf8;
    QString text;
};

struct TLineSpan {
    qsizetype begin = 0;
    qsizetype end = 0;  // of the content
    qsizetype next = 0; // after the line break
};

struct TEntryPlace {
    TLineSpan header;    // of the section header
    TLineSpan entry;     // of the entry itself
    TLineSpan lastEntry; // last entry line of the section
    bool hasHeader = false;
    bool hasEntry = false;
    bool hasLastEntry = false;
};

// Where the file really is, and whether it may be taken for a settings file at all.
struct TPlace {
    QString path; // the regular file itself, a link resolved
    bool exists = false;
    bool usable = true; // a regular file, or absent
    bool viaLink = false;
    struct stat st {
    };
};

bool fnIsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QStringView fnTrimBlanks(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && fnIsBlank(s.at(begin)))
        ++begin;
    while (end > begin && fnIsBlank(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

QString fnTrimBlanks(const QString &s)
{
    return fnTrimBlanks(QStringView(s)).toString();
}

bool fnIsQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

bool fnIsQuoted(QStringView s)
{
    return s.size() >= 2 && fnIsQuote(s.front()) && s.front() == s.back();
}

// Valid UTF-8 is taken as it is; anything else comes from a Windows system of the
// target market and is read as Windows-1251. Line by line, so that one line of the one
// does not turn the other lines into nonsense.
QString fnDecodeLine(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder cp1251("Windows-1251");
    if (!cp1251.isValid())
        return QString::fromLatin1(bytes);
    return cp1251.decode(bytes);
}

// Lines end at "\r\n", "\n" or a lone "\r", as the profile services have them.
template <typename Text> TLineSpan fnLineAt(const Text &text, qsizetype pos)
{
    TLineSpan line{pos, pos, pos};
    const qsizetype size = text.size();
    const auto *data = text.data();
    qsizetype end = pos;
    while (end < size && data[end] != u'\n' && data[end] != u'\r')
        ++end;
    line.end = end;
    line.next = end;
    if (end < size)
        line.next += data[end] == u'\r' && end + 1 < size && data[end + 1] == u'\n' ? 2 : 1;
    return line;
}

bool fnBelongsToUser(const struct stat &st)
{
    return st.st_uid == ::geteuid();
}

// A link is followed only where nobody but the user could have put it.
bool fnTrustedLink(const QString &fileName, const struct stat &link)
{
    struct stat folder {
    };
    const QByteArray folderName = QFile::encodeName(QFileInfo(fileName).absolutePath());
    return ::stat(folderName.constData(), &folder) == 0 && fnBelongsToUser(folder) && fnBelongsToUser(link);
}

TPlace fnPlace(const QString &fileName)
{
    TPlace place;
    place.path = QFileInfo(fileName).absoluteFilePath();
    struct stat st {
    };
    if (::lstat(QFile::encodeName(place.path).constData(), &st) != 0) {
        place.usable = errno == ENOENT;
        return place;
    }
    place.exists = true;
    if (S_ISLNK(st.st_mode)) {
        place.viaLink = true;
        const QString target = QFileInfo(place.path).canonicalFilePath();
        if (!fnTrustedLink(place.path, st) || target.isEmpty() ||
            ::stat(QFile::encodeName(target).constData(), &st) != 0) {
            place.usable = false;
            return place;
        }
        place.path = target;
    }
    place.st = st;
    place.usable = S_ISREG(st.st_mode);
    return place;
}

// By the mode bits alone: root gets no exemption, so that a file somebody made read-only,
// or one of the system's that a link points at, stays as it is.
bool fnModeLetsWrite(const struct stat &st)
{
    if (st.st_uid == ::geteuid())
        return st.st_mode & S_IWUSR;
    bool inGroup = st.st_gid == ::getegid();
    if (!inGroup) {
        const int count = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(size_t(std::max(count, 0)));
        const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
        inGroup = std::find(groups.begin(), groups.begin() + std::max(got, 0), st.st_gid) !=
                  groups.begin() + std::max(got, 0);
    }
    if (inGroup)
        return st.st_mode & S_IWGRP;
    return st.st_mode & S_IWOTH;
}

TProfileText fnLoad(const TPlace &place)
{
    TProfileText result;
    if (!place.exists)
        return result;
    if (!place.usable || place.st.st_size > kMaxFileBytes) {
        result.readable = false;
        return result;
    }
    QFile file(place.path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.readable = false;
        return result;
    }
    QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        result.readable = false;
        return result;
    }
    if (bytes.startsWith(kUtf16LeBom) || bytes.startsWith(kUtf16BeBom)) {
        const bool le = bytes.startsWith(kUtf16LeBom);
        result.encoding = le ? TEncoding::Utf16Le : TEncoding::Utf16Be;
        QStringDecoder utf16(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        result.text = utf16.decode(QByteArrayView(bytes).sliced(2));
        return result;
    }
    QByteArrayView view(bytes);
    if (bytes.startsWith(kUtf8Bom)) {
        result.encoding = TEncoding::Utf8Bom;
        view = view.sliced(kUtf8Bom.size());
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    result.text = utf8.decode(view);
    if (!utf8.hasError())
        return result;
    result.text.clear();
    for (qsizetype pos = 0; pos < view.size();) {
        const TLineSpan line = fnLineAt(view, pos);
        result.text += fnDecodeLine(view.sliced(line.begin, line.end - line.begin));
        result.text += QString::fromLatin1(view.sliced(line.end, line.next - line.end));
        pos = line.next;
    }
    return result;
}

QByteArray fnEncode(const TProfileText &profile)
{
    switch (profile.encoding) {
    case TEncoding::Utf16Le:
        return kUtf16LeBom + QStringEncoder(QStringEncoder::Utf16LE).encode(profile.text);
    case TEncoding::Utf16Be:
        return kUtf16BeBom + QStringEncoder(QStringEncoder::Utf16BE).encode(profile.text);
    case TEncoding::Utf8Bom:
        return kUtf8Bom + profile.text.toUtf8();
    case TEncoding::Utf8:
        break;
    }
    return profile.text.toUtf8();
}

bool fnWriteAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The file itself keeps its inode, owner, group, mode, ACLs and other names. The room is
// taken first, so that a full disk leaves the old text whole.
bool fnWriteInPlace(const TPlace &place, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(place.path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto closed = qScopeGuard([fd] { ::close(fd); });
    struct stat now {
    };
    if (::fstat(fd, &now) != 0 || now.st_dev != place.st.st_dev || now.st_ino != place.st.st_ino)
        return false;
    if (bytes.size() > now.st_size && ::posix_fallocate(fd, 0, off_t(bytes.size())) != 0)
        return false;
    return fnWriteAll(fd, bytes) && ::ftruncate(fd, off_t(bytes.size())) == 0 && ::fsync(fd) == 0;
}

// The whole file at once, so that a crash or a full disk leaves either the old file or the
// new one: the text goes to a file beside it that then takes its place, with the old one's
// mode, owner and group. That file has a name of its own, so that one left by a write cut
// short is taken again, never added to. A file reached through a link or known by other
// names, one whose owner or group the new file could not take, and one in a folder that
// takes no new file are written in place.
bool fnWriteWhole(const TPlace &place, const QByteArray &bytes)
{
    if (place.exists && (place.viaLink || place.st.st_nlink > 1))
        return fnWriteInPlace(place, bytes);
    const QString temporary = place.path + QStringLiteral(".lumora-tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    QFile::remove(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return place.exists && fnWriteInPlace(place, bytes);
    bool written = fnWriteAll(fd, bytes);
    bool keptOwner = true;
    if (written && place.exists) {
        struct stat fresh {
        };
        if (::fstat(fd, &fresh) == 0 && (fresh.st_uid != place.st.st_uid || fresh.st_gid != place.st.st_gid))
            keptOwner = ::fchown(fd, place.st.st_uid, place.st.st_gid) == 0;
        written = ::fchmod(fd, place.st.st_mode & 07777) == 0;
    } else if (written) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        written = ::fchmod(fd, 0666 & ~mask) == 0;
    }
    written = written && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written && keptOwner && ::rename(temporaryName.constData(), QFile::encodeName(place.path).constData()) == 0)
        return true;
    QFile::remove(temporary);
    return written && !keptOwner && fnWriteInPlace(place, bytes);
}

std::optional<QStringView> fnSectionName(QStringView content)
{
    const QStringView t = fnTrimBlanks(content);
    if (!t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    return fnTrimBlanks(t.mid(1, close - 1));
}

bool fnSameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QStringView fnContent(const QString &text, const TLineSpan &line)
{
    return QStringView(text).mid(line.begin, line.end - line.begin);
}

// The first section of that name counts, and in it the first entry of that name.
TEntryPlace fnFind(const QString &text, const QString &section, const QString &ident)
{
    TEntryPlace place;
    const QStringView wantedSection = fnTrimBlanks(QStringView(section));
    const QStringView wantedIdent = fnTrimBlanks(QStringView(ident));
    for (qsizetype pos = 0; pos < text.size();) {
        const TLineSpan line = fnLineAt(text, pos);
        pos = line.next;
        if (line.end == line.begin)
            continue;
        const QStringView content = fnContent(text, line);
        if (const auto name = fnSectionName(content)) {
            if (place.hasHeader)
                break;
            if (fnSameName(*name, wantedSection)) {
                place.header = line;
                place.hasHeader = true;
            }
            continue;
        }
        if (!place.hasHeader)
            continue;
        const qsizetype eq = content.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        place.lastEntry = line;
        place.hasLastEntry = true;
        if (!place.hasEntry && fnSameName(fnTrimBlanks(content.left(eq)), wantedIdent)) {
            place.entry = line;
            place.hasEntry = true;
        }
    }
    return place;
}

// The break of the file's first line that has one; "\n" when none has.
QString fnLineBreak(const QString &text)
{
    const TLineSpan first = fnLineAt(text, 0);
    for (TLineSpan line = first; line.begin < text.size(); line = fnLineAt(text, line.next)) {
        if (line.next > line.end)
            return text.mid(line.end, line.next - line.end);
    }
    return QStringLiteral("\n");
}

QString fnFileValue(const QString &value)
{
    QString v = value;
    // Reading gives back no more than this; more would only fill the file.
    if (v.size() > kMaxValueLength) {
        v.truncate(kMaxValueLength);
        if (v.back().isHighSurrogate())
            v.chop(1);
    }
    // One line per entry: a line break must not start an entry of its own.
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Reading drops surrounding blanks and one pair of quotes; a value that would lose
    // either gets a pair of its own so that it reads back as it was.
    if (v != fnTrimBlanks(v) || fnIsQuoted(v))
        v = QLatin1Char('"') + v + QLatin1Char('"');
    return v;
}

void fnPutEntry(QString &text, const QString &section, const QString &ident, const QString &value, const QString &eol)
{
    const QString entry = fnTrimBlanks(ident) + QLatin1Char('=') + fnFileValue(value);
    const TEntryPlace place = fnFind(text, section, ident);
    if (place.hasEntry) {
        text.replace(place.entry.begin, place.entry.end - place.entry.begin, entry);
        return;
    }
    QString added;
    qsizetype at = text.size();
    TLineSpan after{text.size(), text.size(), text.size()};
    bool hasAfter = false;
    if (place.hasLastEntry || place.hasHeader) {
        after = place.hasLastEntry ? place.lastEntry : place.header;
        hasAfter = true;
    } else if (!text.isEmpty()) {
        // The last line of the file.
        for (qsizetype pos = 0; pos < text.size();) {
            after = fnLineAt(text, pos);
            pos = after.next;
        }
        hasAfter = true;
    }
    if (hasAfter) {
        at = after.next;
        if (after.next == after.end)
            added += eol;
    }
    if (!place.hasHeader)
        added += QLatin1Char('[') + fnTrimBlanks(section) + QLatin1Char(']') + eol;
    added += entry + eol;
    text.insert(at, added);
}

// Writers of one folder's settings take their turns: another instance closing at the same
// moment would otherwise take the temporary file from under this one's write, or write
// what it read before this one's. The lock is the folder's own (a file's would go with
// each rename) and goes with the descriptor, also when a process dies.
class TFolderLock
{
public:
    static constexpr int kWaitMs = 5000;

    explicit TFolderLock(const QString &folder)
    {
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int waited = 0; m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0; waited += 5) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                // A file system without locks: the write goes on as it did before them.
                ::close(m_fd);
                m_fd = -1;
            } else if (waited >= kWaitMs) {
                m_busy = true;
                return;
            } else {
                ::usleep(5000);
            }
        }
    }
    ~TFolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TFolderLock(const TFolderLock &) = delete;
    TFolderLock &operator=(const TFolderLock &) = delete;

    // The folder is there and this writer has it.
    bool held() const { return m_fd >= 0 && !m_busy; }
    // Another writer kept it past the wait.
    bool busy() const { return m_busy; }

private:
    int m_fd = -1;
    bool m_busy = false;
};

[[noreturn]] void prRefuse(const QString &fileName)
{
    const QString path = QFileInfo(fileName).absoluteFilePath();
    throw LumoraError(QStringLiteral("Unable to write to %1").arg(path).toStdString());
}

// The user's configuration folder may not exist before the first close. Folders made here
// are the user's alone, as configuration folders should be.
void prMakeFolders(const QString &folder)
{
    QStringList missing;
    for (QString f = QDir::cleanPath(folder); !f.isEmpty() && !QFileInfo::exists(f);) {
        missing.prepend(f);
        const QString parent = QFileInfo(f).path();
        if (parent == f)
            break;
        f = parent;
    }
    for (const QString &f : missing)
        if (!QDir().mkdir(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return;
}

std::optional<int> fnHexValue(const QString &digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint64 v = 0;
    for (QChar c : digits) {
        int d = -1;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            d = c.unicode() - '0';
        else if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            d = c.unicode() - 'a' + 10;
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            d = c.unicode() - 'A' + 10;
        if (d < 0)
            return std::nullopt;
        v = v * 16 + static_cast<quint64>(d);
        if (v > 0xFFFFFFFFull)
            return std::nullopt;
    }
    // Hexadecimal text names the 32 bits of the value, so $FFFFFFFF is -1.
    return static_cast<int>(static_cast<quint32>(v));
}

std::optional<int> fnDecimalValue(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        v = v * 10 + (c.unicode() - '0');
        if (v > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(v);
}

} // namespace

struct TIniFile::TCache {
    struct stat st {
    };
    TProfileText profile;
};

QString TIniFile::readString(const QString &section, const QString &ident, const QString &def) const
{
    const TPlace file = fnPlace(m_fileName);
    const auto same = [&file](const struct stat &st) {
        return st.st_dev == file.st.st_dev && st.st_ino == file.st.st_ino && st.st_size == file.st.st_size &&
               st.st_mtim.tv_sec == file.st.st_mtim.tv_sec && st.st_mtim.tv_nsec == file.st.st_mtim.tv_nsec &&
               st.st_ctim.tv_sec == file.st.st_ctim.tv_sec && st.st_ctim.tv_nsec == file.st.st_ctim.tv_nsec;
    };
    if (!m_cache || !file.exists || !file.usable || !same(m_cache->st)) {
        auto fresh = std::make_shared<TCache>();
        fresh->st = file.st;
        fresh->profile = fnLoad(file);
        m_cache = file.exists && file.usable ? std::move(fresh) : nullptr;
        if (!m_cache)
            return def;
    }
    // Only a large file is worth keeping: a small one is read anew, so that a change that
    // leaves its size and times as they were (within the clock's step) is seen all the same.
    const std::shared_ptr<const TCache> cache = m_cache;
    if (cache->st.st_size < kKeptFileBytes)
        m_cache.reset();
    const TProfileText &profile = cache->profile;
    const TEntryPlace place = fnFind(profile.text, section, ident);
    if (!place.hasEntry)
        return def;
    const QStringView content = fnContent(profile.text, place.entry);
    QStringView view = fnTrimBlanks(content.mid(content.indexOf(QLatin1Char('=')) + 1));
    if (fnIsQuoted(view))
        view = view.mid(1, view.size() - 2);
    QString value = view.toString();
    if (value.size() > kMaxValueLength) {
        value.truncate(kMaxValueLength);
        if (value.back().isHighSurrogate())
            value.chop(1);
    }
    return value;
}

int TIniFile::readInteger(const QString &section, const QString &ident, int def) const
{
    const QString text = readString(section, ident, QString());
    std::optional<int> value;
    if (text.size() > 2 && (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))))
        value = fnHexValue(text.mid(2));
    else if (text.startsWith(QLatin1Char('$')))
        value = fnHexValue(text.mid(1));
    else
        value = fnDecimalValue(text);
    return value.value_or(def);
}

void TIniFile::writeString(const QString &section, const QString &ident, const QString &value)
{
    writeStrings(section, {{ident, value}});
}

void TIniFile::writeStrings(const QString &section, const QList<QPair<QString, QString>> &entries)
{
    const QString folder = QFileInfo(fnPlace(m_fileName).path).absolutePath();
    std::optional<TFolderLock> lock(std::in_place, folder);
    if (lock->busy())
        prRefuse(m_fileName);
    // A file that exists but cannot be read must not be replaced by one holding only
    // these entries.
    const TPlace place = fnPlace(m_fileName);
    TProfileText profile = fnLoad(place);
    if (!profile.readable || (place.exists && !fnModeLetsWrite(place.st)))
        prRefuse(m_fileName);

    const QString eol = fnLineBreak(profile.text);
    for (const auto &[ident, value] : entries)
        fnPutEntry(profile.text, section, ident, value, eol);
    const QByteArray bytes = fnEncode(profile);
    // Never a file this reader would take for no settings file.
    if (bytes.size() > kMaxFileBytes)
        prRefuse(m_fileName);

    prMakeFolders(QFileInfo(place.path).absolutePath());
    // The first write of all makes the folder it then locks.
    if (!lock->held()) {
        lock.emplace(folder);
        if (lock->busy())
            prRefuse(m_fileName);
    }
    m_cache.reset();
    if (!fnWriteWhole(place, bytes))
        prRefuse(m_fileName);
}

void TIniFile::writeInteger(const QString &section, const QString &ident, int value)
{
    writeString(section, ident, QString::number(value));
}

QString fnSettingsFileName(const QString &executablePath)
{
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = executablePath.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? executablePath.left(dot) : executablePath) + QStringLiteral(".INI");
}

QString fnSettingsLocation(const QString &executablePath, const QString &xdgConfigHome, const QString &home,
                           bool fileBeside, bool folderWritable)
{
    // The system's program folders are writable for root, yet no package owns a file
    // written there; even root's settings go to root's own folder then.
    static const QStringList systemFolders = {QStringLiteral("/bin"), QStringLiteral("/usr/bin"),
                                              QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/games"),
                                              QStringLiteral("/usr/local/games")};
    const bool systemFolder = systemFolders.contains(QFileInfo(QDir::cleanPath(executablePath)).path());
    if (fileBeside || (folderWritable && !systemFolder))
        return fnSettingsFileName(executablePath);
    const QString config =
        xdgConfigHome.startsWith(QLatin1Char('/')) ? xdgConfigHome : home + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/lumora/lumora.INI"));
}

QString fnSettingsLocation(const QString &executablePath)
{
    const QString beside = fnSettingsFileName(executablePath);
    return fnSettingsLocation(executablePath, qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath(),
                              QFileInfo::exists(beside), QFileInfo(QFileInfo(beside).absolutePath()).isWritable());
}
