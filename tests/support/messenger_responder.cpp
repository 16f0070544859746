/*
 * Plays a second account that reacts to messages others send it. The state's event sink passes
 * each event to Queue::seen, which schedules a read receipt and an answer in a time-ordered
 * multimap. A worker thread started by the constructor waits for the earliest due task, then calls
 * receipt_read or message_send on the state with the mutex released. The destructor sets stopping,
 * drops pending tasks and joins the worker; the sink holds only a weak pointer, so events arriving
 * after the queue is gone are ignored.
 */
#include "messenger_responder.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tamzo::testing {

namespace {

using Clock = std::chrono::steady_clock;

struct Task {
  std::string chat_id;
  std::string message_id;
  std::int64_t sequence = 0;
  std::string body;
  bool answer = false;  // false: mark read
};

}  // namespace

struct MessengerResponder::Queue {
  std::shared_ptr<MessengerState> state;
  std::string account;
  Options options;
  std::mutex mutex;
  std::condition_variable wake;
  // Tasks keyed by due time; a multimap keeps both tasks of one message even when their times
  // coincide, and begin() is always the earliest.
  std::multimap<Clock::time_point, Task> due;
  bool stopping = false;
  std::thread worker;

  // Called by the state's delivery: only queues, never calls the state.
  void seen(std::string_view to, const std::string& text) {
    if (to != account) return;
    auto event = json::parse(text);
    if (!event || !event->is_object() || event->value("type", "") != "message.created") return;
    const auto sender = event->value("sender_user_id", "");
    // Only creation events from other accounts are acted on, so its own answers never set off
    // further answers.
    if (sender.empty() || sender == account) return;
    Task task{event->value("chat_id", ""), event->value("message_id", ""), 0, event->value("body", ""), false};
    if (auto sequence = event->find("sequence"); sequence != event->end() && sequence->is_number_integer())
      task.sequence = sequence->get<std::int64_t>();
    if (task.chat_id.empty() || task.message_id.empty() || task.sequence < 1) return;
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (stopping) return;
    // One event yields two tasks: first a read receipt, then an answer that reuses the same task
    // with answer set.
    due.emplace(now + options.read_after, task);
    task.answer = true;
    due.emplace(now + options.answer_after, std::move(task));
    wake.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (due.empty()) {
        wake.wait(lock);
        continue;
      }
      if (const auto when = due.begin()->first; Clock::now() < when) {
        wake.wait_until(lock, when);
        continue;
      }
      Task task = std::move(due.begin()->second);
      due.erase(due.begin());
      // The lock is released while acting, because state calls can deliver events back into
      // seen(), which takes the same mutex.
      lock.unlock();
      act(task);
      lock.lock();
    }
  }

  void act(const Task& task) {
    if (!task.answer) {
      (void)state->receipt_read(account, task.chat_id, {{"sequence", task.sequence}});
      return;
    }
    // The idempotency key comes from the incoming message id, so a repeated event for the same
    // message produces a single answer.
    const auto text = options.answer(task.body);
    (void)state->message_send(account, task.chat_id,
                              {{"body", text}, {"idempotency_key", "answer_" + task.message_id}});
  }
};

MessengerResponder::MessengerResponder(std::shared_ptr<MessengerState> state, std::string account, Options options)
    : queue_(std::make_shared<Queue>()) {
  if (!options.answer) options.answer = default_answer;
  queue_->state = state;
  queue_->account = std::move(account);
  queue_->options = std::move(options);
  state->add_event_sink([weak = std::weak_ptr<Queue>(queue_)](std::string_view to, std::string text) {
    if (auto queue = weak.lock()) queue->seen(to, text);
  });
  queue_->worker = std::thread([queue = queue_.get()] { queue->run(); });
}

MessengerResponder::~MessengerResponder() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->due.clear();
  }
  queue_->wake.notify_all();
  queue_->worker.join();
}

std::string MessengerResponder::default_answer(const std::string& body) {
  if (body.empty()) return "Спасибо, получила!";
  std::string quoted;
  std::size_t characters = 0;
  for (char c : body) {
    // Characters are counted by UTF-8 lead bytes; at the 61st, the quote is cut and ends with an
    // ellipsis.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++characters > 60) {
      quoted += "…";
      break;
    }
    quoted += c;
  }
  return "Получила: «" + quoted + "». Отвечу чуть позже!";
}

}  // namespace tamzo::testing
