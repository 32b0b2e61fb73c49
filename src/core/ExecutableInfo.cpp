#include "core/ExecutableInfo.h"

#include "core/Errors.h"

#include <QFile>
#include <QLocale>
#include <optional>
#include <vector>

namespace
{

constexpr int kFixedFileInfoSize = 52;
// The directory's entries, eight bytes each, follow directly after these bytes.
constexpr int kResourceDirectorySize = 16;

QString fnQuoted(const QString &fileName)
{
    return QStringLiteral("«%1»").arg(fileName);
}

// Being noreturn, it can end a function that must return a value without a dummy return after it.
[[noreturn]] void prFail(const QString &text)
{
    throw LumoraError(text.toStdString());
}

// Little-endian whatever the host: bytes 34 12 give 0x1234. Neither this nor the wider readers
// check the range, so callers must first make sure that the block holds all the bytes from "at"
// on.
quint16 fnLe16(const QByteArray &b, qsizetype at)
{
    return quint16(quint8(b[at])) | quint16(quint8(b[at + 1])) << 8;
}

quint32 fnLe32(const QByteArray &b, qsizetype at)
{
    // Each half is widened before the shift; a 16-bit value would be promoted to a signed int, and
    // its top bit would be shifted into the sign.
    return quint32(fnLe16(b, at)) | quint32(fnLe16(b, at + 2)) << 16;
}

quint64 fnLe64(const QByteArray &b, qsizetype at)
{
    return quint64(fnLe32(b, at)) | quint64(fnLe32(b, at + 4)) << 32;
}

// Reads exact byte counts; a short read means the file is not what its headers say.
class TExecutableFile
{
public:
    explicit TExecutableFile(const QString &fileName) : m_file(fileName), m_name(fileName)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            prFail(QStringLiteral("Не удалось открыть файл программы %1").arg(fnQuoted(fileName)));
    }

    const QString &name() const { return m_name; }
    qint64 size() const { return m_file.size(); }

    void seek(quint64 offset)
    {
        // The comparison is made unsigned, before the cast, because an offset above the signed
        // 64-bit range would turn negative. An offset equal to the size passes, and the next read
        // of one byte or more then fails.
        if (offset > quint64(size()) || !m_file.seek(qint64(offset)))
            prTruncated();
    }

    QByteArray read(quint64 count)
    {
        // A count from a damaged header is held against the file size before a buffer of that size
        // is asked for.
        if (count > quint64(size()))
            prTruncated();
        QByteArray data = m_file.read(qint64(count));
        // The count may fit the file as a whole and still run past its end from the current
        // position.
        if (quint64(data.size()) != count)
            prTruncated();
        return data;
    }

    // The position stays just after the block, so a caller can go on with read() for whatever
    // follows it.
    QByteArray readAt(quint64 offset, quint64 count)
    {
        seek(offset);
        return read(count);
    }

    // The first bytes, or fewer when the file is that short.
    QByteArray head(qint64 count)
    {
        m_file.seek(0);
        return m_file.read(count);
    }

    [[noreturn]] void prTruncated() const
    {
        prFail(QStringLiteral("Файл программы %1 повреждён: он короче, чем указано в его заголовках")
                   .arg(fnQuoted(m_name)));
    }

private:
    QFile m_file; // closed by its destructor whatever the reading did
    QString m_name;
};

enum class TExecutableKind { Pe, Elf };

TExecutableKind fnExecutableKind(TExecutableFile &file)
{
    // head() accepts a short file, so a file of one or two bytes is reported as neither PE nor ELF
    // instead of as damaged.
    const QByteArray magic = file.head(4);
    // The literal is split because the hex escape would otherwise take the "E" as another of its
    // digits.
    if (magic.size() == 4 && magic.startsWith("\x7F"
                                              "ELF"))
        return TExecutableKind::Elf;
    if (magic.startsWith("MZ"))
        return TExecutableKind::Pe;
    prFail(QStringLiteral("Файл программы %1 не является исполняемым файлом PE или ELF").arg(fnQuoted(file.name())));
}

// ---- ELF ----

struct TElfSection {
    QByteArray name;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 size = 0;
};

// A section of this type takes no room in the file, so its offset leads to no content of its own.
constexpr quint32 kShtNobits = 8;

// Reads the whole section header table first and the names second, since a header holds just an
// offset into the string section, which is itself one of the sections.
std::vector<TElfSection> fnElfSections(TExecutableFile &file)
{
    const QByteArray header = file.readAt(0, 64);
    // Byte 4 is the class, 2 for 64-bit, and byte 5 the byte order, 1 for little-endian. The field
    // offsets below hold for that layout alone.
    if (quint8(header[4]) != 2 || quint8(header[5]) != 1)
        prFail(QStringLiteral("Файл программы %1: поддерживаются только 64-битные файлы ELF с прямым порядком байтов")
                   .arg(fnQuoted(file.name())));
    const quint64 tableOffset = fnLe64(header, 0x28);
    const quint16 entrySize = fnLe16(header, 0x3A);
    quint64 count = fnLe16(header, 0x3C);
    quint32 namesIndex = fnLe16(header, 0x3E);
    // An offset of zero means that the file has no section table; the lookup by name then finds
    // nothing.
    if (tableOffset == 0)
        return {};
    // The fields used below lie within the first 64 bytes of an entry. Larger entries are fine,
    // because the loop steps by entrySize.
    if (entrySize < 64)
        file.prTruncated();
    // Counts that do not fit the 16-bit fields live in the first section header.
    if (count == 0 || namesIndex == 0xFFFF) {
        const QByteArray first = file.readAt(tableOffset, 64);
        // In that first header the size field, at 32, holds the real count, and the link field, at
        // 40, the real index of the name section.
        if (count == 0)
            count = fnLe64(first, 32);
        if (namesIndex == 0xFFFF)
            namesIndex = fnLe32(first, 40);
    }
    // Dividing the file size avoids the overflow that count * entrySize could run into, as count
    // may be any 64-bit value here. The check above has ruled out a zero divisor.
    if (count > quint64(file.size()) / entrySize)
        file.prTruncated();

    const QByteArray table = file.readAt(tableOffset, count * entrySize);
    std::vector<TElfSection> sections;
    std::vector<quint32> nameOffsets;
    for (quint64 i = 0; i < count; ++i) {
        const qsizetype at = qsizetype(i * entrySize);
        TElfSection s;
        s.type = fnLe32(table, at + 4);
        s.offset = fnLe64(table, at + 24);
        s.size = fnLe64(table, at + 32);
        sections.push_back(s);
        nameOffsets.push_back(fnLe32(table, at));
    }
    // Without a usable name section the sections are returned with empty names, so a search by
    // name finds none.
    if (namesIndex >= sections.size())
        return sections;
    const TElfSection &names = sections[namesIndex];
    const QByteArray strings = file.readAt(names.offset, names.size);
    for (size_t i = 0; i < sections.size(); ++i) {
        const qsizetype from = nameOffsets[i];
        if (from >= strings.size())
            continue;
        // A name runs up to its zero byte; if there is none, the length -1 takes the rest of the
        // table.
        const qsizetype end = strings.indexOf('\0', from);
        sections[i].name = strings.mid(from, end < 0 ? -1 : end - from);
    }
    return sections;
}

std::optional<TElfSection> fnFindElfSection(TExecutableFile &file, const char *name)
{
    for (const TElfSection &s : fnElfSections(file))
        if (s.name == name && s.type != kShtNobits)
            return s;
    return std::nullopt;
}

std::optional<QByteArray> fnElfFixedFileInfo(TExecutableFile &file)
{
    const std::optional<TElfSection> section = fnFindElfSection(file, kElfVersionSection);
    // A missing or short version section is an ordinary "no version" here, unlike the resource
    // section below, whose absence throws.
    if (!section || section->size < kFixedFileInfoSize)
        return std::nullopt;
    return file.readAt(section->offset, kFixedFileInfoSize);
}

quint32 fnElfResourceStamp(TExecutableFile &file)
{
    const std::optional<TElfSection> section = fnFindElfSection(file, kResourceSection);
    if (!section)
        prFail(QStringLiteral("В файле программы %1 нет раздела ресурсов «.rsrc»").arg(fnQuoted(file.name())));
    if (section->size < kResourceDirectorySize)
        file.prTruncated();
    // The stamp is the second 32-bit field of the directory header, after the characteristics.
    return fnLe32(file.readAt(section->offset, kResourceDirectorySize), 4);
}

// ---- PE ----

// The fixed walk over a 32-bit executable: DOS header, signature, file header, a
// 224-byte optional header, then the section headers up to ".rsrc".
quint32 fnPeResourceStamp(TExecutableFile &file)
{
    // Bytes 60 to 63 of the DOS header hold the offset of the PE signature. From there each read()
    // starts where the last one stopped, so none of them can be left out, even where the result is
    // not used.
    const QByteArray dosHeader = file.readAt(0, 64);
    file.seek(fnLe32(dosHeader, 60));
    file.read(4); // "PE\0\0"
    const QByteArray fileHeader = file.read(20);
    const quint16 sectionCount = fnLe16(fileHeader, 2);
    file.read(224);
    for (int i = 0; i < sectionCount; ++i) {
        const QByteArray section = file.read(40);
        // The name field is eight bytes padded with zeros; a name that fills it has no terminator,
        // hence the fallback to 8.
        const qsizetype end = section.left(8).indexOf('\0');
        // Offset 20 of a section header is where its data starts in the file, and ".rsrc" starts
        // with the root resource directory.
        if (section.left(end < 0 ? 8 : end) == kResourceSection)
            return fnLe32(file.readAt(fnLe32(section, 20), kResourceDirectorySize), 4);
    }
    prFail(QStringLiteral("В файле программы %1 нет раздела ресурсов «.rsrc»").arg(fnQuoted(file.name())));
}

// The version resource found through the resource data directory, as the system's
// version functions find it (32- and 64-bit optional headers alike).
std::optional<QByteArray> fnPeFixedFileInfo(TExecutableFile &file)
{
    const quint32 peOffset = fnLe32(file.readAt(0, 64), 60);
    if (file.readAt(peOffset, 4) != QByteArray("PE\0\0", 4))
        return std::nullopt;
    const QByteArray fileHeader = file.read(20);
    const quint16 sectionCount = fnLe16(fileHeader, 2);
    const quint16 optionalSize = fnLe16(fileHeader, 16);
    const QByteArray optional = file.read(optionalSize);
    if (optional.size() < 2)
        return std::nullopt;
    const quint16 magic = fnLe16(optional, 0);
    // The data directories start at 96 in a 32-bit optional header and at 112 in a 64-bit one;
    // other magic values are given up on.
    const qsizetype directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : -1;
    // The number of directories stands in the four bytes before them. Resources are the third
    // entry, so at least three must be declared and present.
    if (directories < 0 || optional.size() < directories + 3 * 8 || fnLe32(optional, directories - 4) < 3)
        return std::nullopt;
    const quint32 resourceRva = fnLe32(optional, directories + 2 * 8);
    if (resourceRva == 0)
        return std::nullopt;
    // The section headers follow the optional header directly, which is where the last read
    // stopped.
    const QByteArray sections = file.read(quint64(sectionCount) * 40);

    // Maps an address in the loaded image to a place in the file. With a section at 0x5000 whose
    // data starts at 0x3200, the address 0x5010 gives 0x3210. Addresses outside every section give
    // no value.
    auto fileOffset = [&](quint32 rva) -> std::optional<quint64> {
        for (int i = 0; i < sectionCount; ++i) {
            const quint32 va = fnLe32(sections, i * 40 + 12);
            // The size in memory and the size in the file can differ, so the larger of the two
            // bounds the section.
            const quint32 extent = qMax(fnLe32(sections, i * 40 + 8), fnLe32(sections, i * 40 + 16));
            if (rva >= va && rva - va < extent)
                return quint64(fnLe32(sections, i * 40 + 20)) + (rva - va);
        }
        return std::nullopt;
    };
    const std::optional<quint64> base = fileOffset(resourceRva);
    if (!base)
        return std::nullopt;

    // One level of the resource tree: the offset the wanted entry points at.
    constexpr quint32 kSubdirectory = 0x80000000;
    // Offsets in the tree count from the start of the resource data, hence *base is added. The
    // high bit of a target tells a further directory from a data entry; an entry of the wrong sort
    // is passed over, and the bit is cleared from the result. Without an id the first fitting
    // entry wins.
    auto entry = [&](quint32 directory, std::optional<quint32> id, bool wantSubdirectory) -> std::optional<quint32> {
        const QByteArray header = file.readAt(*base + directory, kResourceDirectorySize);
        // Named entries and numbered entries are counted separately but stored in one run.
        const int count = fnLe16(header, 12) + fnLe16(header, 14);
        const QByteArray entries = file.read(quint64(count) * 8);
        for (int i = 0; i < count; ++i) {
            const quint32 name = fnLe32(entries, i * 8);
            const quint32 target = fnLe32(entries, i * 8 + 4);
            if (id && name != *id)
                continue;
            if (bool(target & kSubdirectory) == wantSubdirectory)
                return target & ~kSubdirectory;
        }
        return std::nullopt;
    };
    constexpr quint32 kVersionType = 16;
    // The three levels are type, name and language. The type must be 16, the version resource;
    // below it the first name and the first language are taken.
    const std::optional<quint32> names = entry(0, kVersionType, true);
    const std::optional<quint32> languages = names ? entry(*names, std::nullopt, true) : std::nullopt;
    const std::optional<quint32> data = languages ? entry(*languages, std::nullopt, false) : std::nullopt;
    if (!data)
        return std::nullopt;
    const QByteArray dataEntry = file.readAt(*base + *data, 16);
    // Unlike the offsets within the tree, the data entry holds an image address, so it goes
    // through the section lookup again.
    const std::optional<quint64> block = fileOffset(fnLe32(dataEntry, 0));
    // VS_VERSIONINFO: length, value length, type, L"VS_VERSION_INFO", padding, the record.
    constexpr int kValueOffset = 40;
    // Three 16-bit fields take 6 bytes and the key with its terminator 32; the 38 are padded to
    // 40. The block must therefore hold at least 40 + 52 = 92 bytes.
    if (!block || fnLe32(dataEntry, 4) < kValueOffset + kFixedFileInfoSize)
        return std::nullopt;
    const QByteArray info = file.readAt(*block, kValueOffset + kFixedFileInfoSize);
    if (fnLe16(info, 2) < kFixedFileInfoSize)
        return std::nullopt;
    return info.mid(kValueOffset);
}

// Taking the zone out of "HH:mm:ss (t)" leaves "HH:mm:ss ()"; the empty brackets go first, then
// simplified() removes the space left at the end.
QString fnTrimZoneLeftovers(QString format)
{
    for (const char *empty : {"()", "[]"})
        format.remove(QLatin1String(empty));
    return format.simplified();
}

} // namespace

QString fnGetFileVersion(const QString &fileName, bool fourParts)
{
    std::optional<QByteArray> info;
    try {
        TExecutableFile file(fileName);
        info = fnExecutableKind(file) == TExecutableKind::Elf ? fnElfFixedFileInfo(file) : fnPeFixedFileInfo(file);
    } catch (const LumoraError &) {
        // An unreadable file has no version information to show.
        return {};
    }
    // The signature is checked for both formats, so a block of the right size with other content
    // counts as no version.
    if (!info || fnLe32(*info, 0) != kFixedFileInfoSignature)
        return {};
    const quint32 high = fnLe32(*info, 16); // dwProductVersionMS
    const quint32 low = fnLe32(*info, 20);  // dwProductVersionLS
    // Each 32-bit half packs two numbers, the upper 16 bits first: 0x00020005 gives "2.5".
    QStringList parts{QString::number(high >> 16), QString::number(high & 0xFFFF)};
    if (fourParts)
        parts << QString::number(low >> 16) << QString::number(low & 0xFFFF);
    return parts.join(QLatin1Char('.'));
}

QDateTime fnGetBuildTime(const QString &fileName)
{
    quint32 stamp = 0;
    {
        // The inner scope closes the file before the stamp is decoded.
        TExecutableFile file(fileName);
        stamp = fnExecutableKind(file) == TExecutableKind::Elf ? fnElfResourceStamp(file) : fnPeResourceStamp(file);
    }
    return fnDosDateTimeToDateTime(stamp);
}

QDateTime fnDosDateTimeToDateTime(quint32 stamp)
{
    // 0x586F73CA unpacks to 2024-03-15 14:30:20: the year field is 44, and the seconds field 10 is
    // doubled.
    const int year = 1980 + int(stamp >> 25);
    const int month = int(stamp >> 21) & 0xF;
    const int day = int(stamp >> 16) & 0x1F;
    const int hour = int(stamp >> 11) & 0x1F;
    const int minute = int(stamp >> 5) & 0x3F;
    const int second = int(stamp & 0x1F) * 2;
    // The bit fields can hold impossible values. A stamp of 0 has month 0 and day 0 and fails
    // here.
    if (!QDate::isValid(year, month, day))
        throw LumoraError("Invalid argument to date encode");
    // Seconds fields of 30 and 31 stand for 60 and 62 and are refused, as are hours from 24 and
    // minutes from 60.
    if (!QTime::isValid(hour, minute, second))
        throw LumoraError("Invalid argument to time encode");
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

QString fnLongTimeFormatWithoutZone(const QString &format)
{
    QString out;
    bool removed = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            // A quoted literal ('' inside it is a quote) is copied as it stands.
            const qsizetype from = i++;
            // A doubled quote is stepped over as a pair, so the loop stops at the closing quote or
            // at the end. A "t" inside the literal is thereby kept.
            while (i < format.size()) {
                if (format[i] == QLatin1Char('\'') && (i + 1 >= format.size() || format[i + 1] != QLatin1Char('\'')))
                    break;
                i += format[i] == QLatin1Char('\'') ? 2 : 1;
            }
            // The increment takes in the closing quote. If the literal is not closed, mid() stops
            // at the end of the text and the outer loop ends.
            out += format.mid(from, ++i - from);
        } else if (c == QLatin1Char('t')) {
            // A run such as "tttt" is one zone mark and goes as a whole, with the spaces already
            // copied before it.
            while (i < format.size() && format[i] == QLatin1Char('t'))
                ++i;
            while (out.endsWith(QLatin1Char(' ')))
                out.chop(1);
            removed = true;
        } else {
            out += c;
            ++i;
        }
    }
    // A format without a zone is returned untouched, because the clean-up would also collapse
    // spacing that belongs to it.
    return removed ? fnTrimZoneLeftovers(out) : out;
}

QString fnDateTimeToText(const QDateTime &time)
{
    return fnDateTimeToText(time, QLocale::system());
}

QString fnDateTimeToText(const QDateTime &time, const QLocale &user)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QString text = russian.toString(time.date(), user.dateFormat(QLocale::ShortFormat));
    if (time.time() != QTime(0, 0))
        text += QLatin1Char(' ') +
                russian.toString(time.time(), fnLongTimeFormatWithoutZone(user.timeFormat(QLocale::LongFormat)));
    return text;
}
