#pragma once

// Starting a coroutine from a signal handler or a QML call: the task runs on
// after its handle is dropped. Each such coroutine checks on resuming that
// its owner is still alive.

#include <QCoroTask>

#include <memory>
#include <utility>

namespace vexil::app {

template <typename T>
void detached(QCoro::Task<T> &&task)
{
    Q_UNUSED(task);
}

// A pull to refresh: `flag` is up while the work runs, and `notify` tells the
// view each time it flips. Once `alive` says the owner is gone, nothing is touched.
template <typename Notify, typename Work>
void runFlagged(bool &flag, std::shared_ptr<bool> alive, Notify notify, Work work)
{
    flag = true;
    notify();
    detached([](bool *flag, std::shared_ptr<bool> alive, Notify notify, Work work) -> QCoro::Task<> {
        auto running = work();
        co_await running;
        if (*alive) {
            *flag = false;
            notify();
        }
    }(&flag, std::move(alive), std::move(notify), std::move(work)));
}

} // namespace vexil::app
