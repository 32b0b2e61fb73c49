#pragma once
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private certificate authority made at test time, and a server certificate it signed for
// the loopback names the fake service answers to. Nothing here is trusted until a test says
// so: through SSL_CERT_FILE for libcurl, an NSS database for the browser.
class TTestCa
{
public:
    TTestCa();
    bool valid() const { return m_valid; }
    QString error() const { return m_error; }

    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString certFile() const { return m_dir.filePath(QStringLiteral("server.pem")); }
    QString keyFile() const { return m_dir.filePath(QStringLiteral("server.key")); }
    // A second authority the server's certificate does not come from.
    QString otherCaFile() const { return m_dir.filePath(QStringLiteral("other.pem")); }
    // A server certificate for the same names from that other authority.
    QString otherCertFile() const { return m_dir.filePath(QStringLiteral("server-other.pem")); }

    // An NSS database under `home`/.pki/nssdb that trusts the authority, as Chromium on Linux
    // reads it.
    bool trustInNss(const QString &home) const;

    static const QStringList &names();

private:
    bool run(const QString &program, const QStringList &arguments);

    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
};
