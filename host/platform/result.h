#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace vexil {

// A value or one error text: host operations report failures this way so
// that nothing is thrown across the command boundary.
template <typename T>
class Result {
public:
    Result(T value) : m_state(std::move(value)) {} // NOLINT(google-explicit-constructor)
    // Futures and task helpers need a default; it reads as a failure, never as a value.
    Result() : m_state(Error{QStringLiteral("no result")}) {}

    static Result failure(QString error) { return Result(Error{std::move(error)}); }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return std::get<T>(m_state); }
    T &&value() && { return std::get<T>(std::move(m_state)); }
    const T &operator*() const & { return value(); }
    const T *operator->() const { return &value(); }

    QString error() const { return ok() ? QString() : std::get<Error>(m_state).text; }

private:
    struct Error {
        QString text;
    };
    explicit Result(Error error) : m_state(std::move(error)) {}

    std::variant<T, Error> m_state;
};

struct Done {};
using Status = Result<Done>;

inline Status success() { return Status(Done{}); }

} // namespace vexil
