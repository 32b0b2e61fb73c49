#pragma once
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

// An xdg-open of the test's own, alone on PATH while it lives: it notes the arguments of
// every call and ends with the given status. With `missing` PATH holds no xdg-open at all
// and no browser variable is set.
class TFakeOpener
{
public:
    explicit TFakeOpener(int exitCode = 0, bool missing = false);
    ~TFakeOpener();
    TFakeOpener(const TFakeOpener &) = delete;
    TFakeOpener &operator=(const TFakeOpener &) = delete;

    // The arguments of each call so far, in the order the calls wrote them.
    QList<QStringList> calls() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_path, m_browser, m_defaultBrowser;
};
