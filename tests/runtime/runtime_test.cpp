#include "runtime/async_mutex.hpp"
#include "runtime/blocking.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/timing.hpp"
#include "runtime/watch.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace tamzo::runtime;
using namespace std::chrono_literals;

TEST(Compile, Everything)
{
    Runtime rt(2, 2);
    AsyncMutex<int> mutex(0);
    Semaphore sem(1);
    Watch<int> watch;
    Notify notify;
    auto [tx, rx] = make_oneshot<int>();
    auto result = rt.block_on([&]() -> Task<int> {
        auto g = co_await mutex.lock();
        *g += 1;
        auto p = co_await sem.acquire();
        co_await sleep(1ms);
        auto t = co_await with_timeout(10ms, sleep(1s));
        EXPECT_FALSE(t);
        auto v = co_await with_timeout(1s, [&]() -> Task<int> { co_return 3; }());
        EXPECT_EQ(v, 3);
        int b = co_await run_blocking(rt.blocking_executor(), [] { return 4; });
        watch.publish(5);
        int w = co_await watch.changed(0);
        notify.notify_one();
        co_await notify.notified();
        tx.send(6);
        auto o = co_await rx.receive();
        co_return *g + *v + b + w + *o;
    }());
    EXPECT_EQ(result, 19);
}
