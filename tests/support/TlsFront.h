#pragma once
#include <QString>
#include <QtGlobal>

#include <memory>

// HTTPS in front of a plain loopback server: accepts TLS on a port of its own (127.0.0.1
// only) with the given certificate and passes the bytes both ways to the backend port, one
// connection for each. It offers HTTP/1.1 only, as the service behind it speaks.
class TTlsFront
{
public:
    TTlsFront(const QString &certFile, const QString &keyFile, quint16 backendPort);
    ~TTlsFront();
    TTlsFront(const TTlsFront &) = delete;
    TTlsFront &operator=(const TTlsFront &) = delete;

    bool start(); // any free port
    quint16 port() const;
    // Connections whose handshake the client broke off (an untrusted certificate, say).
    int refusedHandshakes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
