#pragma once

#include "runtime/detail/wait_queue.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace tamzo::runtime {

// A value published by some and read by many. Every publish bumps the
// version; readers wait for a version newer than the one they have seen.
template <class T>
class Watch {
    struct State;

public:
    struct Snapshot {
        T value;
        std::uint64_t version;
    };

    Watch() : state_(std::make_shared<State>(T{})) {}
    explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    ~Watch()
    {
        std::lock_guard lock(state_->mutex);
        state_->waiters.abort_all();
    }

    void publish(T value)
    {
        std::lock_guard lock(state_->mutex);
        state_->value = std::move(value);
        ++state_->version;
        while (!state_->waiters.empty()) {
            state_->waiters.pop()->complete({}, std::monostate{});
        }
    }

    T borrow() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    std::uint64_t version() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->version;
    }

    // The value and its version, read together.
    Snapshot snapshot() const
    {
        std::lock_guard lock(state_->mutex);
        return Snapshot{state_->value, state_->version};
    }

    // Completes once the version exceeds `seen_version`, with the value then
    // current (which may be newer than the first publish after `seen_version`).
    Task<T> changed(std::uint64_t seen_version)
    {
        Snapshot next = co_await next_snapshot(seen_version);
        co_return std::move(next.value);
    }

    // As `changed`, also telling the version of the value returned.
    Task<Snapshot> next_snapshot(std::uint64_t seen_version)
    {
        std::shared_ptr<State> state = state_;
        co_await detail::park(state, &State::waiters, [&]() -> std::optional<std::monostate> {
            if (state->version > seen_version) {
                return std::monostate{};
            }
            return std::nullopt;
        });
        std::lock_guard lock(state->mutex);
        co_return Snapshot{state->value, state->version};
    }

private:
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}

        mutable std::mutex mutex;
        T value;
        std::uint64_t version = 0;
        detail::WaitQueue<std::monostate> waiters;
    };

    std::shared_ptr<State> state_;
};

} // namespace tamzo::runtime
