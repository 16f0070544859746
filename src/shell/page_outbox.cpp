/*
 * Batches frames for one page under a single mutex. `add` either appends an entry to the last
 * unsealed batch of the same document or starts a new batch, and it posts one `send_next` to the
 * main thread only when no call is out and none is already scheduled. `send_next` takes batches
 * one at a time, passes each to `send_`, and then runs that batch's `after` closures. `finished`,
 * run when the page has run a call, clears `in_flight_` and sends the next batch. `after_frames`
 * seals the last batch by attaching a closure to it.
 */
#include "shell/page_outbox.hpp"

#include <utility>

namespace tamzo::shell {

bool PageOutbox::add(std::uint64_t generation, std::string entry) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    if (generation < newest_) return true;  // that document is gone: nobody waits for it
    if (generation > newest_) {
      newest_ = generation;
      newest_bytes_ = 0;
    }
    // The first entry for a document is always taken, however large; later ones may bring its
    // waiting bytes, commas included, up to `waiting_bytes` and no further.
    if (newest_bytes_ > 0 && newest_bytes_ + entry.size() > waiting_bytes) return false;
    // A batch that carries an `after` closure is sealed, and a batch stops taking entries once
    // adding one would reach `call_bytes`.
    const bool joins = !waiting_.empty() && waiting_.back().generation == generation && waiting_.back().after.empty() &&
                       waiting_.back().entries.size() + entry.size() < call_bytes;
    if (joins) {
      Batch& batch = waiting_.back();
      batch.entries += ',';
      batch.entries += entry;
      newest_bytes_ += 1 + entry.size();
    } else {
      newest_bytes_ += entry.size();
      waiting_.push_back(Batch{generation, std::move(entry), {}});
    }
    // Posting from here, rather than sending, keeps every `send_` call on the main thread,
    // whichever thread calls `add`.
    if (!in_flight_ && !scheduled_) {
      scheduled_ = true;
      post = true;
    }
  }
  if (post) {
    post_([self = shared_from_this()] {
      {
        std::lock_guard lock(self->mutex_);
        self->scheduled_ = false;
      }
      self->send_next();
    });
  }
  return true;
}

void PageOutbox::after_frames(std::function<void()> settle) {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_.empty()) {
      waiting_.back().after.push_back(std::move(settle));
      return;
    }
  }
  settle();
}

void PageOutbox::send_next() {
  // A call that finished while it was being sent lands here again: the loop
  // below already takes the next batch.
  if (sending_) return;
  sending_ = true;
  for (;;) {
    Batch batch;
    {
      std::lock_guard lock(mutex_);
      if (in_flight_ || waiting_.empty()) break;
      batch = std::move(waiting_.front());
      waiting_.pop_front();
      // Batches of older documents were taken out of the tally when a newer generation reset it,
      // so they are not subtracted again.
      if (batch.generation == newest_) newest_bytes_ -= batch.entries.size();
      in_flight_ = true;
    }
    const bool sent = send_(batch.generation, batch.entries, [self = shared_from_this()] { self->finished(); });
    // A refused call never runs `finished`, so `in_flight_` is cleared here and the loop goes
    // straight on to the next batch.
    if (!sent) {
      std::lock_guard lock(mutex_);
      in_flight_ = false;
    }
    for (auto& settle : batch.after) settle();
  }
  sending_ = false;
}

void PageOutbox::finished() {
  {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
  }
  send_next();
}

}  // namespace tamzo::shell
