#pragma once

// Reading a large document (a subscription of thousands of lines, a long
// traffic log) takes long enough to freeze the window: such work runs on a
// worker and the coroutine resumes on the caller's thread with its result or
// its exception.

#include <QString>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace vexil::app {

// Below this a parse takes well under a frame.
inline constexpr qsizetype kLargeText = 256 * 1024;

// `work` must touch nothing the caller's thread may change meanwhile.
template <typename F>
auto offThread(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using T = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<T>) {
        auto job = QtConcurrent::run(QThreadPool::globalInstance(), [work = std::move(work)]() mutable -> std::exception_ptr {
            try {
                work();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        });
        const std::exception_ptr error = co_await job;
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        struct Outcome {
            std::optional<T> value;
            std::exception_ptr error;
        };
        auto job = QtConcurrent::run(QThreadPool::globalInstance(), [work = std::move(work)]() mutable -> Outcome {
            try {
                return {work(), nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        });
        Outcome outcome = co_await job;
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        co_return std::move(*outcome.value);
    }
}

template <typename F>
auto offThreadIfLarge(const QString &text, F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    if (text.size() < kLargeText) {
        co_return work();
    }
    auto running = offThread(std::move(work));
    co_return co_await running;
}

} // namespace vexil::app
