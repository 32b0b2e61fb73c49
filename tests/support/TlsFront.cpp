/*
 * Ends TLS on a loopback port and relays the decrypted bytes to a plain backend. start() loads the
 * certificate, binds the port and launches an acceptor thread, which gives each client a thread of
 * its own running serve(). That thread does the handshake, opens its own backend connection and
 * copies bytes both ways until one side ends. The loops watch the shared stopping flag, which the
 * destructor sets before it joins the threads.
 */
#include "TlsFront.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// The threads work through a pointer to this object, so it must outlive them; the destructor joins
// them all before it is released.
struct TTlsFront::Impl {
    QString cert;
    QString key;
    quint16 backend = 0;
    quint16 port = 0;
    int listener = -1;
    SSL_CTX *ctx = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<int> refused{0};
    std::thread acceptor;
    std::mutex lock;
    // Finished threads stay here until the destructor joins them, so the list grows by one for
    // each accepted connection.
    std::vector<std::thread> connections;

    void acceptLoop();
    void serve(int fd);
};

namespace
{

int connectBackend(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With nothing listening on the backend port this gives -1, and serve() then closes the
    // client's connection although its handshake succeeded.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void TTlsFront::Impl::serve(int fd)
{
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that has gone (a browser
    // closing its connections as it quits) must cost this connection its write, not the
    // process its life. Blocked here only, the signal stays this thread's.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    int back = -1;
    if (SSL_accept(ssl) != 1) {
        // Counts every failed handshake, whatever its cause; a backend that cannot be reached is
        // not counted.
        ++refused;
    } else if ((back = connectBackend(backend)) >= 0) {
        char buf[16384];
        bool open = true;
        while (open && !stopping) {
            // Bytes OpenSSL has already decrypted do not make the socket readable, so polling
            // while some are pending could wait for data that is already here.
            if (SSL_pending(ssl) == 0) {
                pollfd p[2] = {{fd, POLLIN, 0}, {back, POLLIN, 0}};
                // The 200 ms limit lets an idle connection notice stopping.
                if (::poll(p, 2, 200) <= 0)
                    continue;
                // Any event counts, not just POLLIN, so a hang-up also reaches recv(). Its result
                // of 0 ends the loop, which is how a body without an announced length gets its end
                // passed on.
                if (p[1].revents) {
                    const ssize_t n = ::recv(back, buf, sizeof buf, 0);
                    if (n <= 0 || SSL_write(ssl, buf, int(n)) <= 0)
                        break;
                }
                if (!(p[0].revents))
                    continue;
            }
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                const int e = SSL_get_error(ssl, n);
                // Wanting more input or output only means that no application data is ready yet.
                // Any other result, such as the client's close notice, clears open and ends the
                // loop.
                open = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
                continue;
            }
            if (::send(back, buf, size_t(n), MSG_NOSIGNAL) != n)
                break;
        }
        SSL_shutdown(ssl);
    }
    // SSL_set_fd() leaves ownership of the socket with the caller, so freeing the SSL object does
    // not close it and serve() does so itself.
    SSL_free(ssl);
    if (back >= 0)
        ::close(back);
    ::close(fd);
}

void TTlsFront::Impl::acceptLoop()
{
    while (!stopping) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        // An answer's head and body are two records: without this the body waits for the
        // client's delayed acknowledgement of the head, some 40 ms an answer.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> g(lock);
        connections.emplace_back([this, fd] { serve(fd); });
    }
}

TTlsFront::TTlsFront(const QString &certFile, const QString &keyFile, quint16 backendPort) : d(std::make_unique<Impl>())
{
    d->cert = certFile;
    d->key = keyFile;
    d->backend = backendPort;
}

TTlsFront::~TTlsFront()
{
    // The acceptor is joined first, so that nothing can add to connections while the loop below
    // walks it without the lock. The listener and the context go last, since the threads use them.
    d->stopping = true;
    if (d->acceptor.joinable())
        d->acceptor.join();
    for (std::thread &t : d->connections)
        t.join();
    if (d->listener >= 0)
        ::close(d->listener);
    if (d->ctx)
        SSL_CTX_free(d->ctx);
}

bool TTlsFront::start()
{
    // A failed start leaves what it has opened in d for the destructor to release; no thread is
    // running at that point.
    d->ctx = SSL_CTX_new(TLS_server_method());
    if (!d->ctx || SSL_CTX_use_certificate_chain_file(d->ctx, d->cert.toLocal8Bit().constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(d->ctx, d->key.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
        return false;
    d->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(d->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(d->listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(d->listener, 64) != 0)
        return false;
    // Binding to port 0 lets the system choose, so the real number has to be read back. This
    // happens before the acceptor starts, and port() returns 0 until then.
    socklen_t len = sizeof a;
    ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&a), &len);
    d->port = ntohs(a.sin_port);
    d->acceptor = std::thread([this] { d->acceptLoop(); });
    return true;
}

quint16 TTlsFront::port() const
{
    return d->port;
}

int TTlsFront::refusedHandshakes() const
{
    return d->refused;
}
