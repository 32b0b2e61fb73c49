#include "platform/ProfileFile.h"

#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringList>
#include <limits>
#include <optional>

namespace
{

// The profile services hand out at most this many characters of a value.
constexpr qsizetype kMaxValueLength = 2047;

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

struct TLine {
    QString content;
    QString eol; // "\n", "\r\n", or empty on a last line without a break
};

struct TProfileText {
    bool readable = true;
    bool bom = false;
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
// target market and is read as Windows-1251.
QString fnDecode(const QByteArray &bytes)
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

TProfileText fnLoad(const QString &fileName)
{
    TProfileText result;
    QFile file(fileName);
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.readable = false;
        return result;
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith(kUtf8Bom)) {
        result.bom = true;
        bytes.remove(0, kUtf8Bom.size());
    }
    const QString text = fnDecode(bytes);
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype nl = text.indexOf(QLatin1Char('\n'), pos);
        TLine line;
        if (nl < 0) {
            line.content = text.mid(pos);
            pos = text.size();
        } else {
            qsizetype end = nl;
            if (end > pos && text.at(end - 1) == QLatin1Char('\r'))
                --end;
            line.content = text.mid(pos, end - pos);
            line.eol = text.mid(end, nl + 1 - end);
            pos = nl + 1;
        }
        result.lines.append(line);
    }
    return result;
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

    QByteArray bytes = profile.bom ? kUtf8Bom : QByteArray();
    for (const TLine &line : profile.lines)
        bytes += (line.content + line.eol).toUtf8();

    prMakeFolders(info.absolutePath());
    // A crash or a full disk leaves either the old file or the new one, never half of one.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        prRefuse(m_fileName);
    if (file.write(bytes) != bytes.size() || !file.commit())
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
