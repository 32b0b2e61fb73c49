/*
 * Runs the openssl command line in a temporary directory to make two separate authorities and one
 * server key with a certificate from each. The constructor does all of this and blocks until it is
 * done, so valid() has its final answer as soon as the object exists. Each command goes through
 * run(), which leaves the text of a failure in m_error. The files live only as long as the object,
 * because QTemporaryDir removes them.
 */
#include "TestCa.h"

#include <QDir>
#include <QFile>
#include <QProcess>

const QStringList &TTestCa::names()
{
    // These become the DNS entries of both server certificates. A client that checks host names
    // rejects one that is not listed, so a new host used over TLS has to be added here.
    static const QStringList n{QStringLiteral("localhost"),        QStringLiteral("web.localhost"),
                               QStringLiteral("src.localhost"),    QStringLiteral("im0.localhost"),
                               QStringLiteral("yandex.localhost"), QStringLiteral("cdn.localhost")};
    return n;
}

namespace
{

QStringList fnArguments(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *a : list)
        out += QString::fromUtf8(a);
    return out;
}

} // namespace

bool TTestCa::run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    // The commands name their files without a path, so this directory is where they read and write
    // them.
    p.setWorkingDirectory(m_dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // A program that cannot be started also fails here, as does one still running after 60
    // seconds. The exit code means something only after a normal exit, so that is tested first.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                  QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

TTestCa::TTestCa()
{
    if (!m_dir.isValid())
        return;
    QString san;
    for (const QString &n : names())
        san += QStringLiteral("DNS:") + n + QLatin1Char(',');
    san += QStringLiteral("IP:127.0.0.1");
    {
        // The block closes the file, and so flushes it, before openssl reads it. If it cannot be
        // opened, the object stays invalid with an empty error text.
        QFile ext(m_dir.filePath(QStringLiteral("server.ext")));
        if (!ext.open(QIODevice::WriteOnly))
            return;
        ext.write("subjectAltName=" + san.toUtf8() + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    }
    const QString openssl = QStringLiteral("openssl");
    // The chain stops at the first failure, and its order matters: both authorities and the
    // signing request must exist before the last two commands sign. Both certificates come from
    // the same request, so keyFile() fits either one.
    m_valid =
        run(openssl,
            fnArguments({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                         "-days", "2", "-subj", "/CN=Lumora Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"})) &&
        run(openssl, fnArguments({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out",
                                  "other.pem", "-days", "2", "-subj", "/CN=Lumora Other CA", "-addext",
                                  "basicConstraints=critical,CA:TRUE"})) &&
        run(openssl, fnArguments({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                                  "-subj", "/CN=localhost"})) &&
        run(openssl, fnArguments({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                                  "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"})) &&
        run(openssl,
            fnArguments({"x509", "-req", "-in", "server.csr", "-CA", "other.pem", "-CAkey", "other.key",
                         "-CAcreateserial", "-out", "server-other.pem", "-days", "2", "-extfile", "server.ext"}));
}

bool TTestCa::trustInNss(const QString &home) const
{
    const QString db = home + QStringLiteral("/.pki/nssdb");
    if (!QDir().mkpath(db))
        return false;
    // run() is not const because it records failures in m_error.
    auto *self = const_cast<TTestCa *>(this);
    const QString where = QStringLiteral("sql:") + db;
    // The database has to be created before a certificate can be added to it. "C,," trusts the
    // authority for issuing TLS server certificates and for nothing else.
    return self->run(QStringLiteral("certutil"), fnArguments({"-N", "-d"})
                                                     << where << QStringLiteral("--empty-password")) &&
           self->run(QStringLiteral("certutil"),
                     fnArguments({"-A", "-d"})
                         << where << fnArguments({"-n", "Lumora Test CA", "-t", "C,,", "-i"}) << caFile());
}
