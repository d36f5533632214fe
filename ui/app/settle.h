#pragma once

// Reads started together and awaited one after the other: each keeps its own
// value or failure, so one refusal never leaves another read's failure
// unobserved.

#include <QCoroTask>

#include <exception>
#include <optional>

namespace vexil::app {

template <typename T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr failure;
};

template <typename T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> task)
{
    Settled<T> out;
    try {
        out.value = co_await task;
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

} // namespace vexil::app
