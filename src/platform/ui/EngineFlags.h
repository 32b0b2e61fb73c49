#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The switches of the embedded browser's engine, which Qt WebEngine reads once, when the
// first profile is made, from QTWEBENGINE_CHROMIUM_FLAGS.

// The variable's text as Qt WebEngine splits it: at spaces, a double-quoted part kept whole
// (the quotes dropped).
QStringList fnSplitEngineFlags(const QString &flags);
// The switches as text that splits back into them.
QString fnJoinEngineFlags(const QStringList &switches);
// The user's switches with the browser's own V8 flags in front of the user's in the one
// --js-flags the engine takes (its last), so that a V8 flag the user gives wins. `quiet`
// puts the engine's log level to fatal errors only, in front of the user's switches, so
// that a --log-level of the user's wins.
QString fnEngineFlags(const QString &user, bool quiet = false);
// LUMORA_DEBUG=1: the engine and Qt WebEngine tell on the terminal what they do.
bool fnEngineDebug();
// The name under which V8 offers its full collection to every script world (the browser's
// own flags expose it, unless the user's V8 flags expose it themselves, as gc()): random,
// made once a process.
const QString &fnCollectorName();
// The browser's own flags said to the engine, before anything of it starts (before the
// application object); once per process. Unless fnEngineDebug(), the engine is quiet and
// Qt WebEngine's start-up report is not printed; warnings are.
void prPrepareEngineFlags();
// The environment the program was started with, for the programs it starts: a Qt WebEngine
// program among them must not take the browser's switches for its own.
QProcessEnvironment fnStartEnvironment();
