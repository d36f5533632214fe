#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace vexil::commands {

using Json = nlohmann::ordered_json;

// What a command answers: a JSON value, or one error text. The error travels to
// the UI as a plain string.
struct CommandReply {
    bool ok = true;
    Json value;
    QString error;

    static CommandReply success(Json value = nullptr) { return {true, std::move(value), {}}; }
    static CommandReply failure(QString error) { return {false, nullptr, std::move(error)}; }

    // The reply as it crosses the seam: the value itself, or the error as a JSON string.
    Json wire() const { return ok ? value : Json(error.toStdString()); }
};

enum class ArgType { String, OptionalString, Bool, U16, U64, StringMap, Any };

struct ArgSpec {
    std::string name;
    ArgType type;
};

// Sync commands never overlap each other (the system-proxy and engine commands
// rely on it); async ones run side by side.
enum class RunMode { Sync, Async };

struct CommandSpec {
    QString name;
    RunMode mode;
    std::vector<ArgSpec> args;
};

// The program's own commands and the store and opener operations the UI uses.
const std::vector<CommandSpec> &commandTable();
const CommandSpec *findCommand(const QString &name);

// Checks the arguments against the command's declared types. On success the returned object has every
// declared optional string present (absent ones as null); otherwise the error
// names the command and the argument.
struct CheckedArgs {
    bool ok = false;
    Json args;
    QString error;
};
CheckedArgs checkArguments(const CommandSpec &spec, const Json &args);

// A FIFO turnstile for coroutines on one thread: at most one holder at a time,
// waiters resume in arrival order, and nobody blocks the event loop while waiting.
class SerialLane {
public:
    struct Awaiter {
        SerialLane *lane;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> h);
        void await_resume() const noexcept {}
    };
    Awaiter acquire() { return Awaiter{this}; }
    void release();
    bool busy() const { return m_busy; }

private:
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

// The one seam between the UI layer and the host: invoke a name with a JSON
// object, get a JSON value or an error text.
class HostCommands : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<CommandReply>(Json args)>;

    explicit HostCommands(QObject *parent = nullptr);

    // Handlers are registered by the modules that own them; a command in the
    // table without a handler is rejected as not available in this build.
    void setHandler(const QString &name, Handler handler);
    bool hasHandler(const QString &name) const;

    QCoro::Task<CommandReply> invoke(QString name, Json args);

    // Runs `work` while no sync command runs; sync commands that arrive
    // meanwhile wait for it. The start-up repairs use it, so a connect never
    // touches the network settings while they are being put back.
    QCoro::Task<> exclusive(std::function<QCoro::Task<>()> work);

    // What the host tells the UI without being asked (the engine ended by
    // itself, say): a name and a JSON object, delivered on the event loop's
    // thread to whoever listens at the seam.
    void post(const QString &event, const Json &payload) { emit hostEvent(event, payload); }

signals:
    void hostEvent(const QString &event, const commands::Json &payload);

private:
    std::map<QString, Handler> m_handlers;
    SerialLane m_syncLane;
};

// Wraps a plain function as a handler for commands that finish at once.
template <typename F>
HostCommands::Handler immediate(F f)
{
    return [f = std::move(f)](Json args) -> QCoro::Task<CommandReply> { co_return f(args); };
}

} // namespace vexil::commands
