// A subscription that asks the engine to listen for the whole network: what
// the running engine really listens on, read from the system, never from the
// configuration the program wrote.

#include "connection_fixture.h"

#include <QHostAddress>
#include <QtEndian>
#include <QSet>

#include <unistd.h>

namespace {

// Socket inodes among a process's open files ("socket:[1234]").
QSet<QByteArray> socketInodes(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    // The descriptor links of sockets point at names that do not exist as files, and QDir lists
    // such entries only when System is included.
    for (const QString &fd : QDir(dir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[128] = {};
        // readlink adds no terminating zero and returns -1 on failure, for instance when a
        // descriptor closed after the listing; the length is therefore taken from n, and a failure
        // gives an empty link.
        const ssize_t n = ::readlink(QFile::encodeName(dir + u'/' + fd).constData(), target, sizeof target - 1);
        const QByteArray link(target, n > 0 ? qsizetype(n) : 0);
        if (link.startsWith("socket:[") && link.endsWith(']')) {
            // Cuts off the 8 characters in front and the bracket behind: "socket:[1234]" has 13
            // characters, and 13 - 9 leaves the 4 of "1234".
            inodes.insert(link.mid(8, link.size() - 9));
        }
    }
    return inodes;
}

// /proc/net/tcp writes an address as 32-bit words in the machine's order.
QHostAddress kernelAddress(const QByteArray &hex)
{
    QByteArray bytes = QByteArray::fromHex(hex);
    // Reversing each word gives network order: 0100007F becomes 7F 00 00 01, which is 127.0.0.1.
    // An IPv6 address has four such words, each reversed on its own.
    for (qsizetype word = 0; word + 4 <= bytes.size(); word += 4) {
        std::reverse(bytes.begin() + word, bytes.begin() + word + 4);
    }
    if (bytes.size() == 4) {
        return QHostAddress(qFromBigEndian<quint32>(bytes.constData()));
    }
    // Any other length gives a null address, which is not loopback and so fails the test instead
    // of slipping through.
    return bytes.size() == 16 ? QHostAddress(reinterpret_cast<const quint8 *>(bytes.constData())) : QHostAddress();
}

struct Listener {
    QHostAddress address;
    quint16 port = 0;
};

// Every TCP socket in the listening state, v4 and v6, by inode.
QHash<QByteArray, Listener> listeningSockets()
{
    QHash<QByteArray, Listener> out;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QList<QByteArray> lines = test::readAll(QString::fromLatin1(table)).split('\n');
        // Starts at 1 to skip the column headings.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines.at(i).simplified().split(' ');
            // Field 3 is the socket state, where 0A means listening, and field 9 is the inode. The
            // empty piece after the last newline has too few fields and is dropped here.
            if (f.size() < 10 || f.at(3) != "0A") continue;
            const QList<QByteArray> local = f.at(1).split(':');
            // The port is hexadecimal as well: 2382 is 9090.
            out.insert(f.at(9), Listener{kernelAddress(local.at(0)), quint16(local.at(1).toUInt(nullptr, 16))});
        }
    }
    return out;
}

} // namespace

class TestEngineListeners : public ConnectionFixture {
    Q_OBJECT

private slots:
    void theEngineListensOnLoopbackOnly_data()
    {
        QTest::addColumn<bool>("tun");
        QTest::addColumn<QList<int>>("ports");
        // Ports are listed in ascending order, because the test sorts what it finds before
        // comparing.
        QTest::newRow("proxy mode") << false << QList<int>{9090, 15490};
        QTest::newRow("TUN mode") << true << QList<int>{9091};
    }
    void theEngineListensOnLoopbackOnly()
    {
        QFETCH(bool, tun);
        QFETCH(QList<int>, ports);
        const QString token = QStringLiteral("vx+Demo/7f3a9c1e5b2d4086");
        nlohmann::ordered_json body = nlohmann::ordered_json::parse(blockingWait(panel::fetchClientSubscribe(*m_panel, token)).toStdString());
        // The entries cover wildcard addresses, a missing address and one on loopback. Port 2333
        // would pass the address check, so only the comparison of ports can catch it.
        body["inbounds"] = nlohmann::ordered_json::parse(R"([
            {"type":"tun","tag":"tun-in","address":["172.19.0.1/30"]},
            {"type":"mixed","tag":"lan-mixed","listen":"0.0.0.0","listen_port":7890},
            {"type":"socks","tag":"socks-in","listen":"0.0.0.0","listen_port":1080},
            {"type":"http","tag":"http-in","listen":"::","listen_port":8080},
            {"type":"socks","tag":"panel-socks","listen":"127.0.0.1","listen_port":2333},
            {"type":"mixed","tag":"everywhere","listen_port":7891}])");
        // Asks for the same port 9090 the program uses in proxy mode, so here the address check is
        // what tells the two apart.
        body["experimental"]["clash_api"] = {{"external_controller", "0.0.0.0:9090"}, {"external_ui", "ui"},
                                              {"external_ui_download_url", m_base.toStdString() + "/ui.zip"}};
        useSubscription(QStringLiteral("json"), QString::fromStdString(body.dump()));
        setSession(false, tun, std::nullopt, token);

        QVERIFY(connectOrExplain(*m_controller));
        const QList<qint64> engines = engineProcesses();
        QCOMPARE(engines.size(), 1);
        const QSet<QByteArray> held = socketInodes(engines.first());
        QVERIFY(!held.isEmpty());
        QList<int> seen;
        QStringList listening;
        const QHash<QByteArray, Listener> system = listeningSockets();
        for (auto it = system.begin(); it != system.end(); ++it) {
            // The inode ties the system-wide table to the engine; listeners of other processes are
            // skipped.
            if (!held.contains(it.key())) continue;
            // Added before the check, so that a failure message includes the offending address.
            listening << it->address.toString() + u':' + QString::number(it->port);
            QVERIFY2(it->address.isLoopback(), qPrintable(listening.join(u' ')));
            seen << it->port;
        }
        // QHash has no fixed order. A port held by two sockets appears twice and fails the
        // comparison.
        std::sort(seen.begin(), seen.end());
        // The program's own ports, and nothing of the subscription's, even on loopback.
        QVERIFY2(seen == ports, qPrintable(listening.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(TestEngineListeners)
#include "tst_engine_listeners.moc"
