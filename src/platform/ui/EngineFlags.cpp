#include "platform/ui/EngineFlags.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <optional>

namespace
{

const char kVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

// Left to itself V8 starts collecting its old generation only once it holds half of its
// maximum (gigabytes), starts that wait anew at every document, and holds off while a page
// loads; in a hidden browser going through result pages every page's document and its two
// script worlds stay until seconds after the search. Collected from 8 MiB on, also while
// loading, fifty pages leave less than half as much (pages with heavy scripts reach these
// limits anyway).
const char kOwnV8Flags[] = "--initial-old-space-size=8 --incremental-marking-hard-trigger=100";

} // namespace

// A page could find a collector under a known name and take the program for what it is;
// a name of this start alone tells it nothing.
const QString &fnCollectorName()
{
    static const QString name = QStringLiteral("_") + QString::number(QRandomGenerator::system()->generate64(), 36);
    return name;
}

namespace
{

bool g_prepared = false;
std::optional<QString> g_userFlags;

// The value of a --js-flags switch in it, if it is one. Chromium takes one or two dashes.
std::optional<QString> fnJsFlags(const QString &argument)
{
    for (const QLatin1String name : {QLatin1String("--js-flags="), QLatin1String("-js-flags=")})
        if (argument.startsWith(name))
            return argument.mid(name.size());
    return std::nullopt;
}

} // namespace

QStringList fnSplitEngineFlags(const QString &flags)
{
    QStringList switches;
    QString current;
    bool inWord = false;
    bool quoted = false;
    for (const QChar c : flags) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inWord = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (inWord)
                switches.append(current);
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (inWord && !current.isEmpty())
        switches.append(current);
    return switches;
}

QString fnJoinEngineFlags(const QStringList &switches)
{
    QStringList parts;
    for (const QString &s : switches)
        parts.append(s.isEmpty() || s.contains(QLatin1Char(' ')) ? QLatin1Char('"') + s + QLatin1Char('"') : s);
    return parts.join(QLatin1Char(' '));
}

QString fnEngineFlags(const QString &user, bool quiet)
{
    QStringList switches{QStringLiteral("--js-flags=") + QLatin1String(kOwnV8Flags)};
    // Chromium's own log otherwise fills the terminal of a program started from one.
    if (quiet)
        switches.append(QStringLiteral("--log-level=3"));
    std::optional<QString> userV8;
    bool ended = false; // after "--" nothing is a switch
    for (const QString &argument : fnSplitEngineFlags(user)) {
        if (argument.isEmpty())
            continue;
        const std::optional<QString> v8 = ended ? std::nullopt : fnJsFlags(argument);
        if (v8) {
            userV8 = v8;
            continue;
        }
        if (argument == QLatin1String("--"))
            ended = true;
        switches.append(argument);
    }
    // V8 offers its collection under one name only: a user who asks for it (as gc() or
    // under a name of their own) keeps it; the browser then calls gc() where there is one.
    const bool usersCollector =
        userV8 && QString(*userV8).replace(QLatin1Char('_'), QLatin1Char('-')).contains(QLatin1String("expose-gc"));
    if (!usersCollector)
        switches.first() += QStringLiteral(" --expose-gc-as=") + fnCollectorName();
    if (userV8 && !userV8->trimmed().isEmpty())
        switches.first() += QLatin1Char(' ') + *userV8;
    return fnJoinEngineFlags(switches);
}

bool fnEngineDebug()
{
    return qEnvironmentVariable("LUMORA_DEBUG") == QLatin1String("1");
}

void prPrepareEngineFlags()
{
    if (g_prepared)
        return;
    g_prepared = true;
    if (qEnvironmentVariableIsSet(kVariable))
        g_userFlags = qEnvironmentVariable(kVariable);
    const bool quiet = !fnEngineDebug();
    qputenv(kVariable, fnEngineFlags(g_userFlags.value_or(QString()), quiet).toLocal8Bit());
    // Qt WebEngine's report of its start (GL, switches) and its note on a sandbox switched
    // off are information; QT_LOGGING_RULES, read after these, still decides.
    if (quiet)
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.debug=false\n"
                                                        "qt.webenginecontext.info=false\n"
                                                        "default.info=false"));
}

QProcessEnvironment fnStartEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (g_prepared) {
        if (g_userFlags)
            environment.insert(QLatin1String(kVariable), *g_userFlags);
        else
            environment.remove(QLatin1String(kVariable));
    }
    return environment;
}
