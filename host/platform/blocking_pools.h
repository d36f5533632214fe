#pragma once

class QThreadPool;

namespace vexil::platform {

// Blocking work waits on threads of its own kind. The shared pool is only as
// large as the core count: on a two-core machine eight five-second line probes
// would hold a disconnect's tool runs and every panel request behind them.
enum class BlockingPool {
    SystemTools, // networksetup, osascript, pkill, route: short and rare, never starved
    Network,     // panel requests
    Probes,      // TCP line checks, eight at a time
};

QThreadPool *blockingPool(BlockingPool which);

} // namespace vexil::platform
