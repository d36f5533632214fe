/*
 * Probes a list of lines and gathers their results. A check first fetches and parses the
 * subscription, which ties a line to something that can be probed: an engine proxy name for the
 * URL check, a server endpoint for the TCP check. Pool workers then take the lines in turn, store
 * the answers in one shared hash and pass them to onProgress. Trouble before the pool starts is
 * raised as a PlainError, while a failing probe becomes its line's result. The shared state has no
 * lock: workers interleave only where they await, so they must resume on one thread.
 */
#include "line_checks.h"

#include "app/off_thread.h"
#include "json/json_limits.h"

#include "connection/connection_controller.h"
#include "connection/parsed_subscription.h"
#include "panel/panel_errors.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoroNetworkReply>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vexil::lines {

using connection::Json;
using connection::Line;
using connection::ParsedSubscription;
using panel::PlainError;
using Kind = CheckResult::Kind;

namespace {

// The engine gives up at the time limit it is handed and says so; this much
// more lets its own answer arrive before our request gives up on it.
constexpr int kDelayAnswerGraceMs = 2000;

struct PoolState {
    int next = 0;
    int count = 0;
    std::function<QCoro::Task<>(int)> job;
    std::exception_ptr firstFailure;
};

QCoro::Task<> poolWorker(std::shared_ptr<PoolState> state)
{
    while (state->next < state->count) {
        // Taken and advanced before any wait, so a worker that runs meanwhile cannot get the same
        // index.
        const int index = state->next++;
        try {
            auto task = state->job(index);
            co_await task;
        } catch (...) {
            // Later failures are dropped and the loop goes on: one failing job does not keep the
            // remaining indices from being run.
            if (!state->firstFailure) {
                state->firstFailure = std::current_exception();
            }
        }
    }
}

// Tells two cases apart: no successful reply gives nullopt, which stops the URL check, while a
// successful reply without a "proxies" object gives an empty list, which leaves the lines
// unavailable.
QCoro::Task<std::optional<QStringList>> readProxyNames(connection::ConnectionController *controller)
{
    auto sending = controller->api().send("GET", QStringLiteral("/proxies"));
    const connection::ControllerReply reply = co_await sending;
    if (!reply.ok) {
        co_return std::nullopt;
    }
    QStringList names;
    if (reply.body.is_object()) {
        const auto proxies = reply.body.find("proxies");
        if (proxies != reply.body.end() && proxies->is_object()) {
            for (auto it = proxies->begin(); it != proxies->end(); ++it) {
                names.append(QString::fromStdString(it.key()));
            }
        }
    }
    co_return names;
}

// Failures are sorted by their text alone, so the wordings passed in here are input to
// display::failureKind and changing one can change the result shown.
CheckResult classified(const QString &message)
{
    return CheckResult::of(display::failureKind(message));
}

QCoro::Task<CheckResult> delayTest(const connection::ControllerApi &api, QString name, int timeoutMs, QString probeUrl)
{
    // Its own manager per test: one manager keeps at most six connections to a
    // host, and the pool runs more tests than that at once.
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy); // the system proxy may be the engine itself
    // Name and probe URL are encoded in full, so a name like "HK 01/A" stays one path segment,
    // "HK%2001%2FA", and an "&" in the probe URL does not end the parameter. The finished bytes go
    // through fromEncoded() so that they are not encoded a second time.
    const QByteArray target = api.base().toUtf8() + "/proxies/" + QUrl::toPercentEncoding(name) + "/delay?timeout="
        + QByteArray::number(timeoutMs) + "&url=" + QUrl::toPercentEncoding(probeUrl);
    // Made before the first wait: the controller's secret is the one of the
    // engine this test was asked of.
    QNetworkRequest request = api.request(QUrl::fromEncoded(target));
    // With a limit of 5000 ms the request itself is given 7000 ms; a negative limit counts as 0
    // here.
    request.setTransferTimeout(std::max(timeoutMs, 0) + kDelayAnswerGraceMs);
    QNetworkReply *reply = network.get(request);
    auto finished = qCoro(reply).waitForFinished();
    co_await finished;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without any HTTP response the attribute is unset and reads as 0. Qt reports its own transfer
    // timeout as a cancelled operation, hence both error codes count as timed out.
    if (status == 0) {
        const bool gaveUp = reply->error() == QNetworkReply::OperationCanceledError
            || reply->error() == QNetworkReply::TimeoutError;
        co_return classified(gaveUp ? QStringLiteral("request timed out") : reply->errorString());
    }
    Json body = json::parseLimitedOrDiscarded(reply->readAll().toStdString());
    if (body.is_discarded()) {
        body = nullptr;
    }
    if (status >= 200 && status < 300 && body.is_object()) {
        const auto delay = body.find("delay");
        if (delay != body.end() && delay->is_number()) {
            const double ms = delay->get<double>();
            // A delay of zero or below is no measurement. A 200 reply with {"delay": 0} and no
            // message therefore ends up below as the failure "HTTP 200".
            if (std::isfinite(ms) && ms > 0) {
                co_return CheckResult::delay(qint64(ms));
            }
        }
    }
    QString message;
    if (body.is_object()) {
        const auto text = body.find("message");
        if (text != body.end() && text->is_string()) {
            message = QString::fromStdString(text->get<std::string>());
        }
    }
    co_return classified(message.isEmpty() ? QStringLiteral("HTTP ") + QString::number(status) : message);
}

QCoro::Task<CheckResult> tcpPing(commands::HostCommands *host, connection::Endpoint endpoint, int timeoutMs)
{
    commands::Json args = commands::Json::object();
    args["host"] = endpoint.host.toStdString();
    args["port"] = endpoint.port;
    args["timeoutMs"] = std::max(timeoutMs, 0);
    auto invoking = host->invoke(QStringLiteral("tcp_ping"), std::move(args));
    const commands::CommandReply reply = co_await invoking;
    if (!reply.ok) {
        co_return classified(reply.error);
    }
    // A success without a number says nothing about the line, and there is no message to classify
    // either.
    if (!reply.value.is_number()) {
        co_return CheckResult::of(Kind::Error);
    }
    // A connection on the same machine may well take 0 ms: still an answer.
    co_return CheckResult::delay(std::max<qint64>(0, reply.value.get<qint64>()));
}

// Both checks begin alike: a token, a body, and that body in its JSON form.
QCoro::Task<std::shared_ptr<const ParsedSubscription>> jsonSubscription(const CheckRun &run, QString unsupported)
{
    // A token of blanks counts as missing, so nothing is fetched for it.
    if (run.clientToken.trimmed().isEmpty()) {
        throw PlainError(QStringLiteral("未保存 client token，无法拉取订阅"));
    }
    auto fetching = run.fetchSubscribe(run.clientToken);
    const QString body = co_await fetching;
    // The lambda holds its own copy of the body because the parsing may happen on another thread.
    auto reading = app::offThreadIfLarge(body, [body] { return ParsedSubscription::read(body); });
    std::shared_ptr<const ParsedSubscription> parsed = co_await reading;
    if (!parsed) {
        throw PlainError(unsupported);
    }
    co_return parsed;
}

// Stores the result before announcing it. Lines with equal keys share one entry, and the one
// finished last stays. What onProgress throws is not caught here: it reaches the pool as the job's
// failure and is raised once the other lines are done.
void report(const CheckRun &run, CheckResults &results, const Line &line, CheckResult result)
{
    const connection::LineKey key = line.key();
    results.insert(key, result);
    if (run.onProgress) {
        run.onProgress(key, result);
    }
}

// A probe that raised instead of answering: judged by what it says, like a failed request.
CheckResult raisedResult(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return classified(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    return CheckResult::of(Kind::Error);
}

// Matches loosely, since one side may carry extra words: "hk 01" overlaps "hk 01 premium". The
// empty checks matter because every string contains the empty one, so a line without a tag would
// otherwise match the first engine name.
bool overlaps(const QString &a, const QString &b)
{
    return !a.isEmpty() && !b.isEmpty() && (a == b || a.contains(b) || b.contains(a));
}

} // namespace

QCoro::Task<> runPool(int count, int concurrency, std::function<QCoro::Task<>(int index)> job)
{
    auto state = std::make_shared<PoolState>();
    state->count = std::max(count, 0);
    // Kept in the shared state because a lambda coroutine reads its captures through the lambda
    // object, which has to outlive its suspended calls.
    state->job = std::move(job);
    // 20 jobs at concurrency 8 give 8 workers, 3 jobs give 3, and 0 jobs give none, so the pool
    // returns at once. A concurrency below 1 counts as 1.
    const int workers = std::min(std::max(concurrency, 1), state->count);
    std::vector<QCoro::Task<>> running;
    running.reserve(workers);
    for (int i = 0; i < workers; ++i) {
        // A QCoro task starts when it is called, so each worker already runs up to its first wait
        // here; the loop below only waits for them to end.
        running.push_back(poolWorker(state));
    }
    for (QCoro::Task<> &worker : running) {
        co_await worker;
    }
    if (state->firstFailure) {
        std::rethrow_exception(state->firstFailure);
    }
}

// The probe keeps a pointer to the controller, which must outlive the probe and its running calls.
// api() is asked anew for each delay test.
EngineProbe controllerProbe(connection::ConnectionController &controller, QString probeUrl)
{
    connection::ConnectionController *c = &controller;
    EngineProbe probe;
    probe.proxyNames = [c] { return readProxyNames(c); };
    probe.delay = [c, probeUrl](QString name, int timeoutMs) {
        return delayTest(c->api(), std::move(name), timeoutMs, probeUrl);
    };
    return probe;
}

ServerProbe hostTcpProbe(commands::HostCommands &host)
{
    commands::HostCommands *h = &host;
    return [h](connection::Endpoint endpoint, int timeoutMs) { return tcpPing(h, std::move(endpoint), timeoutMs); };
}

// Reads the subscription before asking the engine, so a missing token or an unsupported body is
// reported first. Both parameters are taken by value and live in this coroutine's frame.
QCoro::Task<CheckResults> runUrlCheck(CheckRun run, EngineProbe probe)
{
    auto reading = jsonSubscription(run, QStringLiteral("当前订阅形态不支持 URL 检测"));
    const std::shared_ptr<const ParsedSubscription> subscription = co_await reading;
    auto listing = probe.proxyNames();
    const std::optional<QStringList> names = co_await listing;
    if (!names) {
        throw PlainError(QStringLiteral("Clash API 不可用，请确认 VPN 已连接"));
    }
    // Each engine name against every line: their normalised forms once, not per pair.
    QStringList normalisedNames;
    normalisedNames.reserve(names->size());
    for (const QString &name : *names) {
        normalisedNames.append(connection::normalisedName(name));
    }

    CheckResults results;
    // Captures locals of this coroutine by reference. That holds because the pool is awaited below
    // before they go away.
    const auto checkLine = [&run, &probe, &subscription, &names, &normalisedNames,
                            &results](int index) -> QCoro::Task<> {
        const Line line = run.lines.at(index);
        // Stays the answer when no engine name overlaps the line's tag.
        CheckResult result = CheckResult::of(Kind::Unavailable);
        const QString tag = connection::normalisedName(subscription->selectorTag(line));
        for (qsizetype i = 0; i < names->size(); ++i) {
            if (overlaps(normalisedNames.at(i), tag)) {
                try {
                    // Asks with the engine's own spelling; the normalised form serves only for
                    // matching.
                    auto probing = probe.delay(names->at(i), run.timeoutMs);
                    result = co_await probing;
                } catch (...) {
                    result = raisedResult(std::current_exception());
                }
                // The first overlapping name in the controller's order decides, even when its
                // probe failed.
                break;
            }
        }
        report(run, results, line, result);
    };
    auto pool = runPool(int(run.lines.size()), run.concurrency, checkLine);
    co_await pool;
    co_return results;
}

QCoro::Task<CheckResults> runTcpCheck(CheckRun run, ServerProbe probe)
{
    auto reading = jsonSubscription(run, QStringLiteral("当前订阅形态不支持 TCP 检测"));
    const std::shared_ptr<const ParsedSubscription> subscription = co_await reading;

    CheckResults results;
    const auto checkLine = [&run, &probe, &subscription, &results](int index) -> QCoro::Task<> {
        const Line line = run.lines.at(index);
        CheckResult result = CheckResult::of(Kind::Unavailable);
        // A line whose endpoint the subscription cannot give is not probed and stays unavailable.
        if (const std::optional<connection::Endpoint> endpoint = subscription->endpoint(line)) {
            try {
                auto probing = probe(*endpoint, run.timeoutMs);
                result = co_await probing;
            } catch (...) {
                result = raisedResult(std::current_exception());
            }
        }
        report(run, results, line, result);
    };
    auto pool = runPool(int(run.lines.size()), run.concurrency, checkLine);
    co_await pool;
    co_return results;
}

} // namespace vexil::lines
