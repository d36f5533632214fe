#include "blocking_pools.h"

#include <QThreadPool>

namespace vexil::platform {

namespace {

QThreadPool *makePool(int threads)
{
    auto *pool = new QThreadPool; // lives as long as the process; its threads end on their own
    pool->setMaxThreadCount(threads);
    return pool;
}

} // namespace

QThreadPool *blockingPool(BlockingPool which)
{
    static QThreadPool *const tools = makePool(4);
    static QThreadPool *const network = makePool(8);
    static QThreadPool *const probes = makePool(16);
    switch (which) {
    case BlockingPool::SystemTools: return tools;
    case BlockingPool::Network: return network;
    case BlockingPool::Probes: return probes;
    }
    return tools;
}

} // namespace vexil::platform
