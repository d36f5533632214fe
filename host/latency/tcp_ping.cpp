/*
 * Measures how long a TCP connection to a host takes to open, in whole milliseconds, without
 * sending data over it. tcpPingBlocking looks the host up, starts a non-blocking connect to the
 * first address, waits for it with poll and closes the socket again. The tcp_ping command runs
 * that on the probe pool and awaits the result, so the lookup and the wait do not hold up its
 * caller.
 */
#include "tcp_ping.h"

#include "platform/blocking_pools.h"

#include "platform/platform.h"

#include <QElapsedTimer>
#include <QtConcurrent>

#include <QCoroFuture>

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexil::latency {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo *p) const { freeaddrinfo(p); }
};

} // namespace

Result<qint64> tcpPingBlocking(const QString &hostText, quint16 port, quint64 timeoutMs)
{
    using R = Result<qint64>;
    // A literal IPv6 address may come with or without brackets.
    QString host = hostText;
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    // Takes the list over at once, so each return below frees it; unique_ptr skips the deleter for
    // a null list.
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    if (rc != 0) {
        const QString reason = rc == EAI_SYSTEM ? platform::osErrorText(errno) : QString::fromUtf8(gai_strerror(rc));
        return R::failure(QStringLiteral("resolve failed: ") + reason);
    }
    if (!list) {
        return R::failure(QStringLiteral("resolve failed: no addresses"));
    }
    const addrinfo *first = list.get(); // the others are not tried

    // poll takes an int and reads a negative one as no limit, hence the upper bound; a timeout of
    // 0 becomes 1 ms.
    const int limit = int(std::clamp<quint64>(timeoutMs, 1, quint64(std::numeric_limits<int>::max())));
    const int fd = ::socket(first->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return R::failure(platform::osErrorText(errno));
    }
    QElapsedTimer clock;
    // Started after the lookup, so neither the timeout nor the result includes name resolution.
    clock.start();
    int err = 0;
    if (::connect(fd, first->ai_addr, first->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            err = errno;
        } else {
            pollfd p{fd, POLLOUT, 0};
            int ready = 0;
            do {
                // A signal can cut poll short, so the remaining time is worked out anew: with a
                // limit of 1000 and 400 ms gone, 600 are left. At zero or less, ready becomes 0,
                // which counts as a timeout.
                const qint64 left = limit - clock.elapsed();
                ready = left > 0 ? ::poll(&p, 1, int(left)) : 0;
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                ::close(fd);
                return R::failure(QStringLiteral("connection timed out"));
            }
            // A ready socket only means the attempt is over; SO_ERROR tells how it ended, for
            // example ECONNREFUSED when the host refuses the port, or 0 when connected.
            socklen_t len = sizeof err;
            if (ready < 0) {
                err = errno;
            } else {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
    }
    const qint64 elapsed = clock.elapsed();
    ::close(fd);
    if (err != 0) {
        return R::failure(platform::osErrorText(err));
    }
    return elapsed;
}

void registerCommand(commands::HostCommands &commands)
{
    using commands::CommandReply;
    using commands::Json;
    commands.setHandler(QStringLiteral("tcp_ping"), [](Json args) -> QCoro::Task<CommandReply> {
        const QString host = QString::fromStdString(args.at("host").get<std::string>());
        const auto port = quint16(args.at("port").get<std::uint64_t>());
        const auto timeoutMs = args.at("timeoutMs").get<std::uint64_t>();
        const QFuture<Result<qint64>> job = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::Probes), [host, port, timeoutMs] {
            return tcpPingBlocking(host, port, timeoutMs);
        });
        const Result<qint64> ms = co_await job;
        co_return ms ? CommandReply::success(*ms) : CommandReply::failure(ms.error());
    });
}

} // namespace vexil::latency
