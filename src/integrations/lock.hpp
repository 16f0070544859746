#pragma once

#include <mutex>

namespace tamzo::integrations {

// Locks an ordinary mutex and hands out its guard. A holder that failed while
// holding it (an exception unwinding through its guard) has released it, so
// the guard is always handed out and the work goes on with whatever state the
// failed holder left; the code under these mutexes keeps that state valid at
// every point where it can throw. The voice and attachment bodies take every
// ordinary mutex through this one door.
template <class Mutex>
[[nodiscard]] std::unique_lock<Mutex> lock(Mutex& mutex) {
  return std::unique_lock<Mutex>(mutex);
}

}  // namespace tamzo::integrations
