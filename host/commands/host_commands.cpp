/*
 * Routes named commands with JSON arguments to registered handlers. invoke() looks the name up in
 * a fixed table, checks the arguments against the declared types, and only then runs the handler.
 * Commands marked Sync pass one at a time through a shared SerialLane, which exclusive() also
 * takes, while Async ones skip it. Everything here relies on running on one thread, since neither
 * the lane nor the handler map has a lock.
 */
#include "host_commands.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vexil::commands {

namespace {

QString typeName(ArgType type)
{
    switch (type) {
    case ArgType::String: return QStringLiteral("a string");
    case ArgType::OptionalString: return QStringLiteral("a string or null");
    case ArgType::Bool: return QStringLiteral("a boolean");
    case ArgType::U16: return QStringLiteral("an integer from 0 to 65535");
    case ArgType::U64: return QStringLiteral("a non-negative integer");
    case ArgType::StringMap: return QStringLiteral("an object of strings");
    case ArgType::Any: return QStringLiteral("a JSON value");
    }
    return {};
}

// Values built in C++ from an int are signed even when they are not negative.
bool isNonNegativeInteger(const Json &v)
{
    // Json(5) made from an int is signed and passes through the second test; -1 fails it, and 5.0
    // fails both because it is stored as a float.
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

bool matches(ArgType type, const Json &v)
{
    switch (type) {
    case ArgType::String: return v.is_string();
    case ArgType::OptionalString: return v.is_string() || v.is_null();
    case ArgType::Bool: return v.is_boolean();
    // The comparison is made at 64 bits, so 65536 is refused here instead of wrapping to 0 when a
    // handler narrows it.
    case ArgType::U16: return isNonNegativeInteger(v) && v.get<std::uint64_t>() <= 65535;
    case ArgType::U64: return isNonNegativeInteger(v);
    case ArgType::StringMap:
        if (!v.is_object()) {
            return false;
        }
        for (const auto &item : v.items()) {
            if (!item.value().is_string()) {
                return false;
            }
        }
        return true;
    case ArgType::Any: return true;
    }
    return false;
}

QString describe(const Json &v)
{
    // With the replace handler, invalid UTF-8 in a string yields a substitute character; the
    // default handler would throw while an error message is being built.
    std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Sizes are in bytes: a text of 61 is cut to 57 plus three dots, 60 in all.
    if (text.size() > 60) {
        text = text.substr(0, 57) + "...";
    }
    return QString::fromStdString(text);
}

} // namespace

const std::vector<CommandSpec> &commandTable()
{
    using enum ArgType;
    // Built on the first call and never changed, so the pointers findCommand() returns stay valid.
    // A new command needs a row here before setHandler() and invoke() accept its name.
    static const std::vector<CommandSpec> table = {
        {QStringLiteral("passport_http"), RunMode::Async,
         {{"url", String}, {"method", String}, {"headers", StringMap}, {"body", OptionalString},
          {"resolveIp", OptionalString}}},
        {QStringLiteral("start_singbox"), RunMode::Async, {{"tunMode", Bool}}},
        {QStringLiteral("stop_singbox"), RunMode::Sync, {}},
        {QStringLiteral("singbox_status"), RunMode::Sync, {}},
        {QStringLiteral("write_singbox_config"), RunMode::Sync, {{"configJson", String}}},
        {QStringLiteral("set_system_proxy"), RunMode::Sync, {{"server", String}}},
        {QStringLiteral("clear_system_proxy"), RunMode::Sync, {}},
        {QStringLiteral("check_system_proxy"), RunMode::Sync, {{"server", String}}},
        {QStringLiteral("tcp_ping"), RunMode::Async,
         {{"host", String}, {"port", U16}, {"timeoutMs", U64}}},
        {QStringLiteral("read_install_id"), RunMode::Sync, {}},
        {QStringLiteral("relaunch_as_admin"), RunMode::Sync, {}},
        {QStringLiteral("is_elevated"), RunMode::Sync, {}},
        // Operations of the settings store and the URL opener.
        {QStringLiteral("store_load"), RunMode::Sync, {{"path", String}}},
        {QStringLiteral("store_get"), RunMode::Sync, {{"rid", U64}, {"key", String}}},
        {QStringLiteral("store_set"), RunMode::Sync, {{"rid", U64}, {"key", String}, {"value", Any}}},
        {QStringLiteral("store_save"), RunMode::Sync, {{"rid", U64}}},
        {QStringLiteral("store_clear"), RunMode::Sync, {{"rid", U64}}},
        {QStringLiteral("open_url"), RunMode::Sync, {{"url", String}}},
    };
    return table;
}

const CommandSpec *findCommand(const QString &name)
{
    for (const CommandSpec &spec : commandTable()) {
        if (spec.name == name) {
            return &spec;
        }
    }
    return nullptr;
}

CheckedArgs checkArguments(const CommandSpec &spec, const Json &args)
{
    if (!args.is_object() && !args.is_null()) {
        return {false, nullptr,
                QStringLiteral("command %1: arguments must be a JSON object").arg(spec.name)};
    }
    // Null arguments count as an empty object. Members the command does not declare are passed on
    // unchecked.
    Json checked = args.is_object() ? args : Json::object();
    for (const ArgSpec &arg : spec.args) {
        const QString argName = QString::fromStdString(arg.name);
        auto it = checked.find(arg.name);
        if (it == checked.end()) {
            if (arg.type == ArgType::OptionalString) {
                // Inserting into an ordered object may move its members and invalidate the
                // iterator, so the loop moves on without using it again.
                checked[arg.name] = nullptr;
                continue;
            }
            return {false, nullptr,
                    QStringLiteral("command %1: missing required argument %2")
                        .arg(spec.name, argName)};
        }
        // The first mismatch in declared order ends the check: port 70000 for tcp_ping gives
        // "expected an integer from 0 to 65535, got 70000".
        if (!matches(arg.type, *it)) {
            return {false, nullptr,
                    QStringLiteral("command %1: invalid argument %2: expected %3, got %4")
                        .arg(spec.name, argName, typeName(arg.type), describe(*it))};
        }
    }
    return {true, std::move(checked), {}};
}

bool SerialLane::Awaiter::await_ready() const noexcept
{
    if (!lane->m_busy) {
        // A free lane is taken right here and the coroutine goes on without suspending; otherwise
        // await_suspend() queues it.
        lane->m_busy = true;
        return true;
    }
    return false;
}

void SerialLane::Awaiter::await_suspend(std::coroutine_handle<> h)
{
    lane->m_waiters.push_back(h);
}

void SerialLane::release()
{
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // Hand the lane straight to the next waiter, resumed from the event loop so
    // that a long queue never deepens the caller's stack.
    const std::coroutine_handle<> next = m_waiters.front();
    // The busy flag stays set during the hand-over, so a coroutine that arrives before the queued
    // resume runs has to join the queue and cannot overtake.
    m_waiters.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); },
                              Qt::QueuedConnection);
}

HostCommands::HostCommands(QObject *parent) : QObject(parent) {}

void HostCommands::setHandler(const QString &name, Handler handler)
{
    Q_ASSERT(findCommand(name));
    // Registering a name again replaces its earlier handler.
    m_handlers[name] = std::move(handler);
}

bool HostCommands::hasHandler(const QString &name) const
{
    return m_handlers.contains(name);
}

QCoro::Task<CommandReply> HostCommands::invoke(QString name, Json args)
{
    const CommandSpec *spec = findCommand(name);
    if (!spec) {
        co_return CommandReply::failure(QStringLiteral("unknown command: ") + name);
    }
    CheckedArgs checked = checkArguments(*spec, args);
    if (!checked.ok) {
        co_return CommandReply::failure(checked.error);
    }
    auto it = m_handlers.find(name);
    if (it == m_handlers.end()) {
        co_return CommandReply::failure(QStringLiteral("command %1 is not available in this build")
                                            .arg(name));
    }
    // The copy lives in this coroutine's frame. A handler that is itself a coroutine lambda
    // reaches its captures through the function object, so that object must outlast the task even
    // if setHandler() replaces the map entry meanwhile.
    Handler handler = it->second;
    if (spec->mode == RunMode::Async) {
        auto task = handler(std::move(checked.args));
        co_return co_await task;
    }
    // A sync handler must not await another sync command through invoke(): the inner call would
    // wait for the lane that the outer one gives up only when it finishes.
    co_await m_syncLane.acquire();
    // Declared after the lane is acquired, so it releases only a lane that is held, on a normal
    // return and on an exception alike.
    struct Release {
        SerialLane &lane;
        ~Release() { lane.release(); }
    } release{m_syncLane};
    auto task = handler(std::move(checked.args));
    co_return co_await task;
}

QCoro::Task<> HostCommands::exclusive(std::function<QCoro::Task<>()> work)
{
    // Async commands still run alongside the work. The work must not await a sync command, which
    // would be queued behind it.
    co_await m_syncLane.acquire();
    struct Release {
        SerialLane &lane;
        ~Release() { lane.release(); }
    } release{m_syncLane};
    auto task = work();
    co_await task;
}

} // namespace vexil::commands
