/*
 * Makes a temporary directory the whole PATH and, unless told otherwise, puts a script named
 * xdg-open in it. The script appends one line per call to a log file, which calls() reads back.
 * The environment belongs to the whole process: the constructor saves three variables and the
 * destructor puts them back, so nested instances must end in reverse order.
 */
#include "FakeOpener.h"

#include <QFile>
#include <QtGlobal>

TFakeOpener::TFakeOpener(int exitCode, bool missing)
    : m_path(qgetenv("PATH")), m_browser(qgetenv("BROWSER")), m_defaultBrowser(qgetenv("DEFAULT_BROWSER"))
{
    if (!missing) {
        QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
        const QByteArray log = m_dir.filePath(QStringLiteral("calls")).toUtf8();
        // Shell built-ins only (PATH holds nothing else), and one write per call.
        const QByteArray text = "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line$a\t\"; done\n"
                                "printf '%s\\n' \"$line\" >> '" +
                                log + "'\nexit " + QByteArray::number(exitCode) + "\n";
        if (script.open(QIODevice::WriteOnly))
            script.write(text);
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", m_dir.path().toUtf8());
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
}

TFakeOpener::~TFakeOpener()
{
    qputenv("PATH", m_path);
    if (!m_browser.isEmpty())
        qputenv("BROWSER", m_browser);
    if (!m_defaultBrowser.isEmpty())
        qputenv("DEFAULT_BROWSER", m_defaultBrowser);
}

QList<QStringList> TFakeOpener::calls() const
{
    QList<QStringList> result;
    QFile log(m_dir.filePath(QStringLiteral("calls")));
    // The log does not exist before the first call; that reads as no calls.
    if (!log.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // A line of "a", tab, "b", tab splits into "a", "b" and an empty piece.
        QStringList arguments = QString::fromUtf8(line).split(QLatin1Char('\t'));
        arguments.removeLast(); // every argument ends with a tab
        result.append(arguments);
    }
    return result;
}
