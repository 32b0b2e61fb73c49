#include "platform/ProfileFile.h"

#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <limits>
#include <optional>

#include <cstdio>
#include <unistd.h>

namespace
{

// The profile services hand out at most this many characters of a value.
constexpr qsizetype kMaxValueLength = 2047;
// A settings file is a few hundred bytes; anything much larger is not one.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf16LeBom("\xFF\xFE");
const QByteArray kUtf16BeBom("\xFE\xFF");

struct TLine {
    QString content;
    QString eol; // "\n", "\r\n", "\r", or empty on a last line without a break
};

enum class TEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };

struct TProfileText {
    bool readable = true;
    TEncoding encoding = TEncoding::Utf8;
    QList<TLine> lines;
};

struct TEntryPlace {
    qsizetype header = -1;    // line of the section header
    qsizetype entry = -1;     // line of the entry itself
    qsizetype lastEntry = -1; // last entry line of the section
};

bool fnIsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString fnTrimBlanks(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && fnIsBlank(s.at(begin)))
        ++begin;
    while (end > begin && fnIsBlank(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

bool fnIsQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

bool fnIsQuoted(const QString &s)
{
    return s.size() >= 2 && fnIsQuote(s.front()) && s.front() == s.back();
}

// Valid UTF-8 is taken as it is; anything else comes from a Windows system of the
// target market and is read as Windows-1251. Line by line, so that one line of the one
// does not turn the other lines into nonsense.
QString fnDecodeLine(const QByteArray &bytes)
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
template <typename Text> QList<QPair<Text, Text>> fnSplitLines(const Text &text)
{
    QList<QPair<Text, Text>> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text.at(end) != u'\n' && text.at(end) != u'\r')
            ++end;
        qsizetype next = end;
        if (next < text.size())
            next += text.at(next) == u'\r' && next + 1 < text.size() && text.at(next + 1) == u'\n' ? 2 : 1;
        lines.append({text.mid(pos, end - pos), text.mid(end, next - end)});
        pos = next;
    }
    return lines;
}

// A file that is not a regular file (a folder, a pipe, a device) or is far too large for
// settings reads as absent, and is never written over.
TProfileText fnLoad(const QString &fileName)
{
    TProfileText result;
    const QFileInfo info(fileName);
    if (!info.exists())
        return result;
    if (!info.isFile() || info.size() > kMaxFileBytes) {
        result.readable = false;
        return result;
    }
    QFile file(fileName);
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
        const QString text = utf16.decode(bytes.mid(2));
        for (const auto &[content, eol] : fnSplitLines(text))
            result.lines.append(TLine{content, eol});
        return result;
    }
    if (bytes.startsWith(kUtf8Bom)) {
        result.encoding = TEncoding::Utf8Bom;
        bytes.remove(0, kUtf8Bom.size());
    }
    for (const auto &[content, eol] : fnSplitLines(bytes))
        result.lines.append(TLine{fnDecodeLine(content), QString::fromLatin1(eol)});
    return result;
}

QByteArray fnEncode(const TProfileText &profile)
{
    QString text;
    for (const TLine &line : profile.lines)
        text += line.content + line.eol;
    switch (profile.encoding) {
    case TEncoding::Utf16Le:
        return kUtf16LeBom + QStringEncoder(QStringEncoder::Utf16LE).encode(text);
    case TEncoding::Utf16Be:
        return kUtf16BeBom + QStringEncoder(QStringEncoder::Utf16BE).encode(text);
    case TEncoding::Utf8Bom:
        return kUtf8Bom + text.toUtf8();
    case TEncoding::Utf8:
        break;
    }
    return text.toUtf8();
}

// The whole file at once, so that a crash or a full disk leaves either the old file or the
// new one: the text goes to a file beside it that then takes its place. That file has a
// name of its own, so that one left by a write cut short is taken again, never added to.
// Where the folder takes no new file but the file itself may be written, it is written in
// place.
bool fnWriteWhole(const QString &fileName, const QByteArray &bytes)
{
    const QFileInfo info(fileName);
    // A link stays a link: the file it points at is the one replaced.
    const QString target = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
    const QString temporary = target + QStringLiteral(".lumora-tmp");
    QFile::remove(temporary);
    QFile beside(temporary);
    if (beside.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        bool written = beside.write(bytes) == bytes.size() && beside.flush() && ::fsync(beside.handle()) == 0;
        beside.close();
        written = written && beside.error() == QFileDevice::NoError;
        if (written && QFileInfo::exists(target))
            QFile::setPermissions(temporary, QFile::permissions(target));
        if (written && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0)
            return true;
        QFile::remove(temporary);
        return false;
    }
    const QFileInfo existing(target);
    if (!existing.isFile() || !existing.isWritable())
        return false;
    QFile inPlace(target);
    if (!inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = inPlace.write(bytes) == bytes.size() && inPlace.flush();
    inPlace.close();
    return written && inPlace.error() == QFileDevice::NoError;
}

std::optional<QString> fnSectionName(const QString &content)
{
    const QString t = fnTrimBlanks(content);
    if (!t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    return fnTrimBlanks(t.mid(1, close - 1));
}

bool fnSameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first section of that name counts, and in it the first entry of that name.
TEntryPlace fnFind(const TProfileText &profile, const QString &section, const QString &ident)
{
    TEntryPlace place;
    const QString wantedSection = fnTrimBlanks(section);
    const QString wantedIdent = fnTrimBlanks(ident);
    for (qsizetype i = 0; i < profile.lines.size(); ++i) {
        const QString &content = profile.lines.at(i).content;
        if (const auto name = fnSectionName(content)) {
            if (place.header >= 0)
                break;
            if (fnSameName(*name, wantedSection))
                place.header = i;
            continue;
        }
        if (place.header < 0)
            continue;
        const qsizetype eq = content.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        place.lastEntry = i;
        if (place.entry < 0 && fnSameName(fnTrimBlanks(content.left(eq)), wantedIdent))
            place.entry = i;
    }
    return place;
}

QString fnFileValue(const QString &value)
{
    QString v = value;
    // One line per entry: a line break must not start an entry of its own.
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Reading drops surrounding blanks and one pair of quotes; a value that would lose
    // either gets a pair of its own so that it reads back as it was.
    if (v != fnTrimBlanks(v) || fnIsQuoted(v))
        v = QLatin1Char('"') + v + QLatin1Char('"');
    return v;
}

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

QString TIniFile::readString(const QString &section, const QString &ident, const QString &def) const
{
    const TProfileText profile = fnLoad(m_fileName);
    const TEntryPlace place = fnFind(profile, section, ident);
    if (place.entry < 0)
        return def;
    const QString &content = profile.lines.at(place.entry).content;
    QString value = fnTrimBlanks(content.mid(content.indexOf(QLatin1Char('=')) + 1));
    if (fnIsQuoted(value))
        value = value.mid(1, value.size() - 2);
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
    // A file that exists but cannot be read must not be replaced by one holding only
    // this entry.
    TProfileText profile = fnLoad(m_fileName);
    const QFileInfo info(m_fileName);
    if (!profile.readable || (info.exists() && !info.isWritable()))
        prRefuse(m_fileName);

    QString eol = QStringLiteral("\n");
    for (const TLine &line : profile.lines)
        if (!line.eol.isEmpty()) {
            eol = line.eol;
            break;
        }

    const TLine entry{fnTrimBlanks(ident) + QLatin1Char('=') + fnFileValue(value), eol};
    const TEntryPlace place = fnFind(profile, section, ident);
    if (place.entry >= 0) {
        profile.lines[place.entry].content = entry.content;
    } else {
        qsizetype after = place.lastEntry >= 0 ? place.lastEntry : place.header;
        if (after < 0)
            after = profile.lines.size() - 1;
        if (after >= 0 && profile.lines[after].eol.isEmpty())
            profile.lines[after].eol = eol;
        if (place.header < 0)
            profile.lines.insert(++after, TLine{QLatin1Char('[') + fnTrimBlanks(section) + QLatin1Char(']'), eol});
        profile.lines.insert(after + 1, entry);
    }

    prMakeFolders(info.absolutePath());
    if (!fnWriteWhole(m_fileName, fnEncode(profile)))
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
