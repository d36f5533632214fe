/*
 * Produces faulty HTTP answers for testing how a client copes with them. A Fault is read by
 * fromOption() or fromJson(); the first builds a JSON object for the second, so defaults and
 * checks live in one place. altersNormalAnswer() tells which way a kind works: answer() makes a
 * whole replacement, while alter() takes the normal answer and either rewrites its JSON body or
 * sets marks that the HTTP connection carries out while sending. Kinds are plain strings compared
 * exactly, so they must be in the lower-case, hyphenated form that fromJson() gives them.
 */
#include "faults.h"

#include <functional>
#include <memory>

namespace panelsim {

namespace {

bool is(const QString &kind, const char *name)
{
    return kind == QLatin1String(name);
}

HttpResponse jsonAnswer(int status, const Json &value)
{
    HttpResponse response;
    response.status = status;
    response.body = QByteArray::fromStdString(value.dump());
    return response;
}

Json parseJson(const QByteArray &text)
{
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, which
    // callers test for before using it.
    return Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
}

// Each kind of value becomes one a reader of that member does not expect.
Json wrongType(const Json &value)
{
    // Works down to the leaves: {"id":1,"tags":["a"]} becomes
    // {"id":"lots","tags":{"0":{"text":"a"}}}.
    if (value.is_number()) {
        return "lots";
    }
    if (value.is_string()) {
        return Json{{"text", value}};
    }
    if (value.is_boolean()) {
        return "maybe";
    }
    if (value.is_null()) {
        return Json::array();
    }
    // Arrays turn into objects keyed by position. Objects stay objects and have their members
    // changed, so an empty one comes out as it was.
    Json out = Json::object();
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            out[std::to_string(i)] = wrongType(value[i]);
        }
        return out;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        out[it.key()] = wrongType(it.value());
    }
    return out;
}

// Writes `value` as compact JSON, every number as `number` spells it: the
// library would write 1e300 as 1e+300 and cannot write 18446744073709551615
// as a double at all.
void write(const Json &value, QByteArray &out, const std::function<QByteArray()> &number)
{
    if (value.is_number()) {
        out += number();
    } else if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            write(value[i], out, number);
        }
        out += ']';
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            // Going through Json quotes and escapes the key, so a quote inside it does not break
            // the text.
            out += QByteArray::fromStdString(Json(it.key()).dump()) + ':';
            write(it.value(), out, number);
        }
        out += '}';
    } else {
        out += QByteArray::fromStdString(value.dump());
    }
}

// answer() puts the escaped message in place of %1 and reads the page as Latin-1, so keep it to
// ASCII and add no other percent sign followed by a digit.
const char kPortalPage[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Network Login</title></head>\n"
    "<body><h1>Sign in to continue</h1><p>%1</p>\n"
    "<form method=\"post\" action=\"/login\"><input name=\"user\"><input name=\"password\" type=\"password\">"
    "<button>Log in</button></form></body></html>\n";

// A valid JSON answer of exactly `total` bytes: the envelope around a list of
// filler strings, made a piece at a time.
std::function<QByteArray()> hugeAnswer(qint64 total)
{
    static const QByteArray head = R"({"status":"success","message":"操作成功","data":[)";
    static const QByteArray tail = "]}";
    constexpr qint64 kItem = 1024; // a quoted 1022-byte string and its comma
    constexpr int kItemsPerPiece = 64;
    struct Progress {
        qint64 fullItems = 0; // items still to come before the last, shorter one
        qint64 lastFill = 0;
        int stage = 0; // 0 head, 1 items, 2 last item and tail, 3 done
    };
    // Shared, because copying a std::function copies its captures: copies of the response go on
    // from the same position instead of starting over. One generator therefore serves one answer.
    auto progress = std::make_shared<Progress>();
    // For 1 MiB: 1048576 - 53 - 2 - 2 = 1048519, which is 1023 full items and a last fill of 967
    // bytes. A total smaller than the envelope would make this negative; the lower limit of 1 for
    // size_mb in fromJson() rules that out.
    const qint64 between = total - head.size() - tail.size() - 2; // the last item's quotes
    progress->fullItems = between / kItem;
    progress->lastFill = between - progress->fullItems * kItem;
    // 1021 filler bytes, two quotes and a comma make the 1024 bytes of kItem; the sum above
    // depends on it.
    const QByteArray item = '"' + QByteArray(kItem - 3, 'x') + "\",";
    return [progress, item] {
        switch (progress->stage) {
        case 0:
            progress->stage = 1;
            return head;
        case 1: {
            const qint64 count = std::min<qint64>(kItemsPerPiece, progress->fullItems);
            progress->fullItems -= count;
            if (progress->fullItems == 0) {
                progress->stage = 2;
            }
            // Zero here means there were no full items to begin with; the last item then follows
            // in the same call, since an empty piece would end the stream.
            if (count > 0) {
                return item.repeated(count);
            }
            [[fallthrough]];
        }
        case 2:
            progress->stage = 3;
            return '"' + QByteArray(progress->lastFill, 'x') + '"' + tail;
        default:
            return QByteArray();
        }
    };
}

} // namespace

// fromJson() refuses a kind that is not listed here. A new one also needs a branch in answer(), or
// one in alter() together with altersNormalAnswer(); without a branch answer() gives a bare status
// with an empty body.
const QStringList &faultKinds()
{
    static const QStringList kinds = {
        QStringLiteral("delay"), QStringLiteral("status"),  QStringLiteral("drop"),    QStringLiteral("status0"),
        QStringLiteral("success-false"), QStringLiteral("html"), QStringLiteral("wrong-types"), QStringLiteral("deep"),
        QStringLiteral("huge"),  QStringLiteral("trickle"), QStringLiteral("cut"),     QStringLiteral("big-numbers"),
        QStringLiteral("empty")};
    return kinds;
}

QByteArray withWrongTypes(const QByteArray &body)
{
    Json document = parseJson(body);
    if (document.is_discarded()) {
        return body;
    }
    // With a "data" member the envelope around it stays intact, so a client gets past its status
    // check and meets the wrong types in the payload.
    if (document.is_object() && document.contains("data")) {
        document["data"] = wrongType(document["data"]);
    } else {
        document = wrongType(document);
    }
    return QByteArray::fromStdString(document.dump());
}

QByteArray withBigNumbers(const QByteArray &body)
{
    const Json document = parseJson(body);
    if (document.is_discarded()) {
        return body;
    }
    static const QByteArray kNumbers[] = {"1e300", "18446744073709551615", "1e19", "-1e300"};
    // Counts across the whole body and starts at 0 in each call, so the same body gives the same
    // result: five numbers become 1e300, 18446744073709551615, 1e19, -1e300 and 1e300 again.
    std::size_t next = 0;
    const auto number = [&next] { return kNumbers[next++ % std::size(kNumbers)]; };
    QByteArray out;
    if (!document.is_object() || !document.contains("data")) {
        write(document, out, number);
        return out;
    }
    out += '{';
    bool first = true;
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += QByteArray::fromStdString(Json(it.key()).dump()) + ':';
        // Numbers outside "data" are written as they were.
        if (it.key() == "data") {
            write(it.value(), out, number);
        } else {
            out += QByteArray::fromStdString(it.value().dump());
        }
    }
    out += '}';
    return out;
}

// Uses the member names fromJson() reads, and leaves out settings that the kind does not report.
// `id` goes one way: fromJson() does not read it and leaves it 0.
Json Fault::toJson() const
{
    Json out = {{"id", id}, {"kind", toStd(kind)}, {"path", toStd(path.isEmpty() ? QStringLiteral("*") : path)}};
    if (!listen.isEmpty()) {
        out["listen"] = toStd(listen);
    }
    if (is(kind, "status") || is(kind, "html") || is(kind, "empty")) {
        out["status"] = status;
    }
    if (is(kind, "delay") || is(kind, "trickle")) {
        out["delay_ms"] = delayMs;
    }
    if (is(kind, "trickle")) {
        out["bytes"] = bytes;
    }
    if (is(kind, "deep")) {
        out["depth"] = depth;
    }
    if (is(kind, "huge")) {
        out["size_mb"] = sizeMb;
    }
    if (!message.isEmpty()) {
        out["message"] = toStd(message);
    }
    out["times"] = times;
    return out;
}

// Writes to *error on failure and leaves it alone on success, so the caller passes a valid pointer
// to an empty string and looks at it afterwards. The fault is returned filled in even when it was
// refused.
Fault Fault::fromJson(const Json &json, QString *error)
{
    Fault fault;
    // " Wrong_Types " is accepted as "wrong-types".
    fault.kind = jsonText(json, "kind").trimmed().toLower().replace(u'_', u'-');
    fault.path = jsonText(json, "path").trimmed();
    fault.listen = jsonText(json, "listen").trimmed();
    // The defaults depend on the kind, so the kind has to be read first.
    const int defaultStatus = is(fault.kind, "html") ? 200 : is(fault.kind, "empty") ? 403 : 500;
    fault.status = int(jsonInt(json, "status", defaultStatus));
    fault.delayMs = int(jsonInt(json, "delay_ms", is(fault.kind, "trickle") ? 50 : 0));
    fault.message = jsonText(json, "message");
    fault.times = int(jsonInt(json, "times", -1));
    fault.depth = int(jsonInt(json, "depth", 60000));
    fault.sizeMb = int(jsonInt(json, "size_mb", 200));
    fault.bytes = int(jsonInt(json, "bytes", 4));
    // The first failing check sets the message. The ranges hold whatever the kind: a "drop" with
    // depth 0 is refused although it has no use for a depth.
    if (!faultKinds().contains(fault.kind)) {
        *error = QStringLiteral("unknown fault kind \"%1\" (one of %2)").arg(fault.kind, faultKinds().join(u", "));
    } else if (fault.status < 100 || fault.status > 599) {
        *error = QStringLiteral("status must be an HTTP status");
    } else if (is(fault.kind, "delay") && fault.delayMs <= 0) {
        *error = QStringLiteral("delay_ms must be above 0");
    } else if (fault.delayMs < 0) {
        *error = QStringLiteral("delay_ms must be 0 or more");
    } else if (fault.depth < 1 || fault.depth > 10000000) {
        *error = QStringLiteral("depth must be 1 to 10000000");
    } else if (fault.sizeMb < 1 || fault.sizeMb > 16384) {
        *error = QStringLiteral("size_mb must be 1 to 16384");
    } else if (fault.bytes < 1) {
        *error = QStringLiteral("bytes must be above 0");
    } else if (fault.times == 0 || fault.times < -1) {
        *error = QStringLiteral("times must be above 0 (or -1 for no limit)");
    } else if (!fault.listen.isEmpty() && QHostAddress(fault.listen).isNull()) {
        *error = QStringLiteral("listen must be an address");
    }
    return fault;
}

// "kind=status,path=/x,status=503" becomes {"kind":"status","path":"/x","status":503}. Commas
// separate the pairs, so a message given this way cannot contain one; a further = is kept, as the
// first one splits the pair.
Fault Fault::fromOption(const QString &text, QString *error)
{
    Json json = Json::object();
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq <= 0) {
            *error = QStringLiteral("\"%1\" is not key=value").arg(part);
            return {};
        }
        const std::string key = toStd(part.left(eq).trimmed());
        const QString value = part.mid(eq + 1).trimmed();
        bool isNumber = false;
        const int number = value.toInt(&isNumber);
        // A path or message made of digits, such as message=404, has to stay text.
        if (isNumber && key != "path" && key != "message") {
            json[key] = number;
        } else {
            json[key] = toStd(value);
        }
    }
    return fromJson(json, error);
}

// Must name the same kinds as the branches of alter().
bool Fault::altersNormalAnswer() const
{
    return is(kind, "wrong-types") || is(kind, "big-numbers") || is(kind, "trickle") || is(kind, "cut");
}

HttpResponse Fault::answer() const
{
    const QString text = message.isEmpty() ? QStringLiteral("panel-sim fault") : message;
    if (is(kind, "drop")) {
        HttpResponse response;
        response.drop = true;
        return response;
    }
    if (is(kind, "status")) {
        return jsonAnswer(status, Json{{"status", "fail"}, {"message", toStd(text)}, {"data", nullptr}});
    }
    // This kind and the next report success in HTTP and failure in the body, for clients that look
    // at the HTTP status alone.
    if (is(kind, "status0")) {
        return jsonAnswer(200, Json{{"status", 0}, {"msg", toStd(text)}, {"data", nullptr}});
    }
    if (is(kind, "success-false")) {
        return jsonAnswer(200, Json{{"success", false}, {"message", toStd(text)}, {"data", nullptr}});
    }
    HttpResponse response;
    response.status = status;
    if (is(kind, "html")) {
        response.contentType = "text/html; charset=utf-8";
        response.body = QString::fromLatin1(kPortalPage).arg(text.toHtmlEscaped()).toUtf8();
    } else if (is(kind, "empty")) {
        // What a Laravel panel sends for a refused subscription: a status and nothing else.
        response.contentType = "text/html; charset=UTF-8";
    } else if (is(kind, "deep")) {
        // Overrides the default of 500, so that the client goes on to read the body. Depth 3 gives
        // "data":[[[]]].
        response.status = 200;
        response.body = R"({"status":"success","message":"操作成功","data":)" + QByteArray(depth, '[')
                        + QByteArray(depth, ']') + '}';
    } else if (is(kind, "huge")) {
        response.status = 200;
        // Widened before multiplying: 2048 MB is already 2147483648 bytes, one more than a 32-bit
        // int holds.
        response.streamLength = qint64(sizeMb) * 1024 * 1024;
        response.stream = hugeAnswer(response.streamLength);
    }
    return response;
}

void Fault::alter(HttpResponse &response) const
{
    if (response.drop) {
        return;
    }
    if (is(kind, "wrong-types")) {
        // The body may change its length here, because send() works out Content-Length afterwards.
        response.body = withWrongTypes(response.body);
    } else if (is(kind, "big-numbers")) {
        response.body = withBigNumbers(response.body);
    } else if (is(kind, "trickle")) {
        response.trickleBytes = bytes;
        response.trickleDelayMs = delayMs;
    } else if (is(kind, "cut")) {
        // A mark instead of a shortened body: the full length must still be announced for the cut
        // to show.
        response.cutHalf = true;
    }
}

} // namespace panelsim
