#include "platform/NameFilters.h"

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
