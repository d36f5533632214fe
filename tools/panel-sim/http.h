#pragma once

// A small HTTP/1.1 server on QTcpServer. QHttpServer answers every request it
// accepts, but the simulator has to be able to hang up without a word or to
// answer late, and to know which of its addresses a request came in on, so it
// keeps the socket to itself.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace panelsim {

struct HttpRequest {
    QByteArray method;
    QByteArray target;                     // as sent: path and query, still encoded
    QString path;                          // percent-decoded, without the query
    QByteArray rawQuery;                   // after "?", still encoded
    QMap<QString, QString> query;          // decoded like a form: "+" is a blank
    QHash<QByteArray, QByteArray> headers; // names in lower case
    // Every header line as it came: names in the sender's spelling, repeats
    // and order kept, values without the blanks around them.
    QList<QPair<QByteArray, QByteArray>> rawHeaders;
    QByteArray body;
    QHostAddress localAddress;
    quint16 localPort = 0;
    QHostAddress peerAddress;
    quint16 peerPort = 0;

    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
    QString queryValue(const QString &key) const { return query.value(key); }
    // "http://127.0.0.2:18080": the address the client reached, for links in answers.
    QString localBase() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool drop = false; // close the connection without answering
    int delayMs = 0;   // hold the answer back this long

    // Ways a broken server or gateway sends an answer:
    // the head promises the whole body, half of it comes, then the connection closes;
    bool cutHalf = false;
    // the whole answer, head included, goes out `trickleBytes` at a time every `trickleDelayMs`;
    int trickleBytes = 0;
    int trickleDelayMs = 0;
    // the body is made piece by piece as the socket drains (an empty piece ends
    // it), so a very large answer never sits in memory whole; `body` is unused then.
    std::function<QByteArray()> stream;
    qint64 streamLength = 0;
};

// "a=1&b=x+y" → {a: "1", b: "x y"}, as a PHP panel reads its query.
QMap<QString, QString> parseFormQuery(const QByteArray &raw);

class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    HttpServer(Handler handler, QObject *parent = nullptr);

    // One more address to serve on; port 0 lets the system pick. The error
    // text is empty on success.
    QString listen(const QHostAddress &address, quint16 port, quint16 *boundPort);
    void closeAll();

private:
    void accept(QTcpServer *server);

    Handler m_handler;
    QList<QTcpServer *> m_servers;
};

} // namespace panelsim
