#pragma once

// An account that answers, as a person on another device would: each message
// another account sends into one of its conversations is marked delivered and
// read after a short pause, then answered through the state (so the sender's
// page receives the receipt and the answer as realtime events). It listens
// through an event sink of the state and acts on a thread of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "messenger_state.hpp"

namespace tamzo::testing {

class MessengerResponder {
 public:
  struct Options {
    std::chrono::milliseconds read_after{700};
    std::chrono::milliseconds answer_after{1800};
    // The answer to a message's body ("" for a message without text).
    std::function<std::string(const std::string& body)> answer;
  };

  MessengerResponder(std::shared_ptr<MessengerState> state, std::string account, Options options);
  // Stops at once; pending answers are dropped.
  ~MessengerResponder();
  MessengerResponder(const MessengerResponder&) = delete;
  MessengerResponder& operator=(const MessengerResponder&) = delete;

  // The answer used when none is given.
  static std::string default_answer(const std::string& body);

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace tamzo::testing
