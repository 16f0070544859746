#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstddef>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace tamzo::runtime {

template <class T>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

// Worker threads running one io_context, plus a separate pool for blocking work.
//
// `executor()` hands out a new strand on the workers each time it is called: a
// task started on it runs as one logical thread (its `||` branches and its
// cancellation handlers never run at the same time), while different tasks run
// in parallel on the workers.
class Runtime {
public:
    Runtime(std::size_t workers, std::size_t blocking);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor();
    Executor blocking_executor();

    // Starts a detached task on its own strand. An exception escaping it ends
    // that task only.
    void spawn(Task<void> task);

    // Runs `task` on the workers and waits for its result on the calling thread
    // (a blocking-pool thread or a thread outside the run time). Refused on a
    // worker thread, where waiting could starve the very task waited for.
    template <class T>
    T block_on(Task<T> task)
    {
        if (io_.get_executor().running_in_this_thread()) {
            throw std::logic_error("block_on called on a worker thread");
        }
        {
            std::lock_guard lock(stop_mutex_);
            if (stopped_) {
                throw std::logic_error("block_on called on a stopped run time");
            }
        }
        return boost::asio::co_spawn(executor(), std::move(task), boost::asio::use_future).get();
    }

    // Lets running blocking jobs finish, then stops and joins the workers.
    // Tasks still suspended are destroyed with the run time. Idempotent.
    void stop();

    bool stopped() const;

private:
    // Declared first so that it is destroyed last: jobs abandoned in the
    // blocking pool may still post to it while they are destroyed.
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
    mutable std::mutex stop_mutex_;
    bool stopped_ = false;
};

} // namespace tamzo::runtime
