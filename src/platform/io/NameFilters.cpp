/*
 * Turns a "|"-separated filter text into Qt name filters and cuts proposed file names to what the
 * file system takes. Lengths are measured on the encoded bytes, since one character may take
 * several. The functions share no state, but order matters: a suffix is cut first, because
 * fnFitName subtracts its whole length from the room for the name.
 */
#include "platform/io/NameFilters.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace
{

// Qt reads the patterns of a name filter from a trailing "(...)" holding only these
// characters and splits them at spaces.
bool fnPatternCharOk(QChar c)
{
    static const QString extra = QStringLiteral("_.,*?+#-[]@{}/!<>$%&=^~:|");
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || extra.contains(c);
}

} // namespace

QStringList fnQtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList result;
    // Entries are pairs, so a last description without patterns is dropped:
    // "Text|*.txt;*.log|Rest" gives only "Text (*.txt *.log)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (QString pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            for (QChar &c : pattern)
                if (!fnPatternCharOk(c))
                    c = QLatin1Char('?');
            patterns.append(pattern);
        }
        if (patterns.isEmpty())
            continue;
        result.append(parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    return result;
}

int fnNameMaxBytes(const QString &folder)
{
    // pathconf answers -1 both on failure and where there is no fixed limit; either way NAME_MAX
    // is used.
    const long max =
        ::pathconf(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(), _PC_NAME_MAX);
    return max > 0 && max < INT_MAX ? int(max) : NAME_MAX;
}

QString fnCutToBytes(const QString &text, int maxBytes)
{
    if (QFile::encodeName(text).size() <= maxBytes)
        return text;
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        // A surrogate pair is measured and kept as one step, as half of it cannot be encoded.
        const qsizetype next = end + (text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1);
        const qsizetype size = QFile::encodeName(text.mid(end, next - end)).size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end = next;
    }
    return text.left(end);
}

QString fnFitSuffix(const QString &suffix, int nameMax)
{
    return fnCutToBytes(suffix, nameMax / 4);
}

QString fnFitName(const QString &name, const QString &suffix, int nameMax)
{
    // With nameMax 255 and the suffix "png", 255 - (1 + 3) leaves 251 bytes for the name.
    const qsizetype room = nameMax - (suffix.isEmpty() ? 0 : 1 + QFile::encodeName(suffix).size());
    return fnCutToBytes(name, int(std::max<qsizetype>(room, 1)));
}

bool fnPathFits(const QString &absolutePath, int nameMax)
{
    // PATH_MAX counts the terminating null, so a path of exactly that many bytes is already too
    // long.
    if (QFile::encodeName(absolutePath).size() >= PATH_MAX)
        return false;
    for (const QString &part : absolutePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (QFile::encodeName(part).size() > nameMax)
            return false;
    }
    return true;
}
