#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tamzo::shell {

// Channel frames on their way to one view's page. At most one call carrying
// frames is on its way to the page at a time: frames that arrive meanwhile
// wait and go together in the next call, sent once the previous one has run.
// A busy page thus gets fewer, larger calls instead of a queue of one call
// per frame, and no thread is woken per frame while a call is out.
//
// Frames keep their order. Answers to the page's commands keep their place
// among the frames: an answer settled while frames are waiting goes right
// after those frames are sent, never before them.
//
// What waits for one document is bounded: a page whose current call does not
// finish (its script busy or hung) gets no more frames once `waiting_bytes`
// wait for it, so that the senders learn it and hold back instead of filling
// memory.
//
// `add` may be called from any thread; everything else runs on the main
// thread.
class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
 public:
  // Sends one call's entries (joined with ',') to the page of `generation`.
  // True when the call went out: `finished` is then run once, on the main
  // thread, when the page has run it (or failed to). False when it was not
  // sent (the view or that document is gone): the entries are dropped.
  using Send =
      std::function<bool(std::uint64_t generation, const std::string& entries, std::function<void()> finished)>;
  // Runs a closure on the main thread, after the work posted before it.
  using Post = std::function<void(std::function<void()>)>;

  // A call carries about this many bytes of entries at most; a single larger
  // entry goes alone.
  static constexpr std::size_t call_bytes = 262'144;
  // Bytes of entries waiting for one document, at most: as much as the
  // largest gateway event delivered at once. A single larger entry is still
  // taken when nothing waits.
  static constexpr std::size_t waiting_bytes = 8'388'608;

  PageOutbox(Send send, Post post) : send_(std::move(send)), post_(std::move(post)) {}

  // Queues a frame for the page of `generation`. Frames of an older document
  // than the ones waiting are dropped; a newer document drops the waiting
  // frames of the older one. False, and the entry is not kept, when it does
  // not fit beside the entries already waiting for that document.
  bool add(std::uint64_t generation, std::string entry);

  // Runs `settle` now when no frame is waiting, otherwise right after the
  // frames waiting now have been sent (or dropped).
  void after_frames(std::function<void()> settle);

 private:
  struct Batch {
    std::uint64_t generation = 0;
    std::string entries;
    // Run right after the batch is sent; a sealed batch takes no more
    // entries, so that a frame added after an answer goes after it.
    std::vector<std::function<void()>> after;
  };

  // Main thread: sends waiting batches one call at a time, each once the
  // call before it has finished.
  void send_next();
  void finished();

  Send send_;
  Post post_;
  std::mutex mutex_;
  std::deque<Batch> waiting_;
  // The newest document that frames were added for, and the bytes of its
  // entries waiting; batches of older documents are on their way to be
  // dropped and count for nothing.
  std::uint64_t newest_ = 0;
  std::size_t newest_bytes_ = 0;
  bool in_flight_ = false;  // a call is on its way to the page
  bool scheduled_ = false;  // a `send_next` is posted and has not run yet
  bool sending_ = false;    // main thread only: `send_next` is running
};

}  // namespace tamzo::shell
