/*
 * Seeds a MessengerState with the demo world, or with one long group conversation, by driving the
 * state's own operations while a substituted clock dates each change in the past. PastClock keeps
 * a shared millisecond counter. at() moves it to a point before the PastClock was built, and every
 * reading of the clock then advances it by one millisecond, so changes made in a row stay in
 * order. Seeder wraps the send, post, receipt and file-upload steps, setting the time before each
 * dated step, and must turns any refused step into an exception. Both seeding functions install
 * the clock before their first step and hand set_clock an empty clock when they finish.
 */
#include "demo_messenger.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace tamzo::testing {
namespace {

using std::chrono::minutes;
using Clock = std::chrono::system_clock;

// Seeding happens in the past: each change is dated where the seed says.
class PastClock {
 public:
  // The counter sits behind a shared_ptr so that clocks handed out by clock() share it. origin_ is
  // fixed once, so every at() measures back from the same instant.
  PastClock() : now_(std::make_shared<std::atomic<std::int64_t>>(0)), origin_(Clock::now()) {}
  MessengerState::Clock clock() const {
    // A reading returns the current value and then adds one: after at(minutes(90)), two changes
    // get origin − 90 min and origin − 90 min + 1 ms. The lambda holds its own copy of the
    // shared_ptr, so the clock stays valid after the PastClock is gone.
    return [now = now_] { return Clock::time_point(std::chrono::milliseconds(now->fetch_add(1))); };
  }
  void at(minutes ago) {
    // Sets the counter to origin minus `ago`, in milliseconds since the epoch. For example,
    // days(2) is 2880 minutes, which puts it 172,800,000 ms before origin.
    now_->store(std::chrono::duration_cast<std::chrono::milliseconds>((origin_ - ago).time_since_epoch()).count());
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_;
  Clock::time_point origin_;
};

// A seeding step that the state refuses is a fault of the seed.
json::Json must(const MessengerAnswer& answer, const char* what) {
  // Throws with the step name and the answer's code, for example "demo seed: contact: …". Seeding
  // then stops partway, and the changes already made stay in the state.
  if (!answer.success()) throw std::runtime_error(std::string("demo seed: ") + what + ": " + answer.code());
  return answer.body;
}

// Holds references only: the state and the PastClock must outlive the Seeder.
struct Seeder {
  MessengerState& state;
  PastClock& time;

  // Sets the time, then writes `text` into extra["body"] next to any members the caller passed
  // (attachments, reply_to_message_id). Returns the new message's id, so later steps can reply to
  // it.
  std::string say(const std::string& from, const std::string& chat, minutes ago, const std::string& text,
                  json::Json extra = json::Json::object()) {
    time.at(ago);
    extra["body"] = text;
    return must(state.message_send(from, chat, extra), "message")["message_id"];
  }

  std::string post(const std::string& from, const std::string& channel, minutes ago, const std::string& text) {
    time.at(ago);
    return must(state.channel_post(from, channel, {{"body", text}}), "post")["message_id"];
  }

  // Has no time step of its own: the receipt is dated by whatever the counter reads next.
  void read(const std::string& who, const std::string& chat, std::int64_t sequence) {
    must(state.receipt_read(who, chat, {{"sequence", sequence}}), "receipt");
  }

  // A text file of `owner`, ready to attach.
  std::string file(const std::string& owner, const std::string& name, const std::string& content) {
    // Three calls in a fixed order: begin with the declared size, upload the bytes under that
    // upload id, then finalise with the same size. The returned asset id is what an attachment's
    // media_id refers to.
    auto upload =
        must(state.media_begin(owner, {{"kind", "file"}, {"filename", name}, {"declared_size_bytes", content.size()}}),
             "upload")["upload_id"]
            .get<std::string>();
    must(state.media_upload(owner, upload, "text/plain; charset=utf-8", content), "upload bytes");
    return must(state.media_finalize(owner, upload, {{"size_bytes", content.size()}, {"mime_type", "text/plain"}}),
                "finalise")["asset_id"];
  }
};

}  // namespace

void seed_demo_messenger(MessengerState& state, const std::string& me, const std::string& identifier) {
  PastClock time;
  state.set_clock(time.clock());
  Seeder seed{state, time};
  // `ago` counts backwards, so days(3) - minutes(5) is five minutes later than days(3).
  const auto days = [](int d) { return minutes(d * 24 * 60); };

  state.add_account({.user_id = me,
                     .display_name = demo_display_name,
                     .nickname = "demo",
                     .status_text = "Пробую Тамзо",
                     .email = identifier});
  state.add_account({.user_id = "usr_anna",
                     .display_name = "Анна Смирнова",
                     .nickname = "anna",
                     .status_text = "Отвечаю быстро",
                     .email = "anna@tamzo.local",
                     .discover_email = true});
  state.add_account({.user_id = "usr_boris",
                     .display_name = "Борис Орлов",
                     .nickname = "boris",
                     .status_text = "В отпуске до понедельника"});
  state.add_account({.user_id = "usr_vera",
                     .display_name = "Вера Ким",
                     .nickname = "vera",
                     .phone = "+7 900 555-01-02",
                     .discover_phone = true});
  state.add_account({.user_id = "usr_gleb", .display_name = "Глеб Носов", .nickname = "gleb"});
  state.add_account({.user_id = "usr_dina", .display_name = "Дина Лебедева", .nickname = "dina"});
  state.add_account(
      {.user_id = "usr_emil", .display_name = "Emil Berg", .nickname = "emil", .status_text = "Writes in English"});
  for (const char* contact : {"usr_anna", "usr_boris", "usr_vera"})
    must(state.contact_add(me, {{"user_id", contact}}), "contact");

  // A channel the account reads, created first so that it sits lowest.
  time.at(days(6));
  must(state.channel_create(
           "usr_gleb",
           {{"channel_id", "chn_demo_news"}, {"name", "Новости Тамзо"}, {"description", "Что нового в сервисе"}}),
       "channel");
  must(state.channel_subscribe(me, "chn_demo_news"), "subscribe");
  seed.post("usr_gleb", "chn_demo_news", days(5), "Добро пожаловать в канал новостей Тамзо!");
  seed.post("usr_gleb", "chn_demo_news", days(2), "Вышла настольная версия: поиск по чатам, вложения и голосовые.");
  seed.post("usr_gleb", "chn_demo_news", minutes(90), "Сегодня вечером — короткие технические работы, около 10 минут.");

  // A group to find through discovery, without the account in it.
  time.at(days(5));
  must(state.group_create("usr_vera", {{"chat_id", "grp_demo_books"},
                                       {"name", "Книжный клуб"},
                                       {"description", "Читаем по книге в месяц"},
                                       {"member_user_ids", {"usr_boris"}}}),
       "books");
  seed.say("usr_vera", "grp_demo_books", days(4), "В этом месяце читаем «Пикник на обочине».");

  // The team group the account runs.
  time.at(days(4));
  must(state.group_create(me, {{"chat_id", "grp_demo_team"},
                               {"name", "Команда"},
                               {"description", "Рабочие вопросы"},
                               {"member_user_ids", {"usr_anna", "usr_boris", "usr_vera"}}}),
       "team");
  // Messages are dated within the window set by the time.at above them, each a little later than
  // the one before, so they read as an ordered discussion.
  seed.say(me, "grp_demo_team", days(3), "Всем привет! Здесь обсуждаем релиз.");
  seed.say("usr_boris", "grp_demo_team", days(3) - minutes(5), "Привет! Я подготовлю список задач.");
  const auto agenda = seed.file("usr_boris", "Повестка.txt", "1. Релиз\n2. Отзывы\n3. Планы на месяц\n");
  seed.say("usr_boris", "grp_demo_team", days(3) - minutes(9), "Повестка встречи",
           {{"attachments", {{{"media_id", agenda}, {"kind", "file"}}}}});
  const auto question = seed.say("usr_vera", "grp_demo_team", days(1), "Когда созвон?");
  seed.say("usr_anna", "grp_demo_team", days(1) - minutes(3), "Давайте завтра в 11:00.",
           {{"reply_to_message_id", question}});
  seed.say("usr_boris", "grp_demo_team", minutes(45), "Напоминаю: завтра созвон в 11:00.");
  // The account's read position stops one sequence short of Anna's.
  seed.read(me, "grp_demo_team", 5);
  seed.read("usr_anna", "grp_demo_team", 6);

  // A secret chat opened on a phone: readable here, not writable.
  time.at(days(3));
  // Opened by usr_dina with the account as the other side. The message below is posted with its
  // text passed exactly as given.
  const auto secret = state.open_secret_chat("usr_dina", me);
  time.at(days(2));
  must(state.post_secret_message("usr_dina", secret, "U2VvmAIgT1+BHRkwi9wgUHqIKQ3EJo5"), "secret message");

  // Two direct chats; the one with Anna is answered by her.
  time.at(days(2));
  // Boris opens this chat and the account opens Anna's, so each chat starts from a different side.
  const auto boris =
      must(state.direct_open("usr_boris", {{"peer_user_id", me}}), "direct")["chat_id"].get<std::string>();
  const auto lunch = seed.say("usr_boris", boris, days(2) - minutes(1), "Пойдём обедать в час?");
  seed.say(me, boris, days(2) - minutes(20), "Давай, встретимся у входа.", {{"reply_to_message_id", lunch}});
  seed.say("usr_boris", boris, days(1), "Скинешь ссылку на макеты?");

  time.at(days(1));
  const auto anna = must(state.direct_open(me, {{"peer_user_id", "usr_anna"}}), "direct")["chat_id"].get<std::string>();
  seed.say("usr_anna", anna, minutes(180), "Привет! Как тебе новая версия?");
  seed.say(me, anna, minutes(170), "Привет! Пока всё нравится.");
  seed.read("usr_anna", anna, 2);
  seed.say("usr_anna", anna, minutes(30), "Напиши мне что-нибудь — я отвечу.");

  // Drops the past clock. Without this, later changes would keep reading the shared counter from
  // where seeding left it.
  state.set_clock({});
}

void seed_long_conversation(MessengerState& state, const std::string& me, std::size_t count) {
  PastClock time;
  state.set_clock(time.clock());
  Seeder seed{state, time};
  constexpr auto spacing = minutes(7);
  // Message n is dated span − 7n minutes ago, so the last message is always 7 minutes ago. With
  // count = 3: span is 28 minutes, the group is created 88 minutes ago, and the messages fall 21,
  // 14 and 7 minutes ago.
  const auto span = spacing * static_cast<int>(count + 1);

  time.at(span + minutes(60));
  must(state.group_create(me, {{"chat_id", long_conversation_id},
                               {"name", "Длинная переписка"},
                               {"description", "Десять тысяч сообщений"},
                               {"member_user_ids", {"usr_boris", "usr_vera"}}}),
       "long conversation");
  const std::string senders[] = {me, "usr_boris", "usr_vera"};
  const std::string long_text =
      "Длинное сообщение, чтобы текст занял больше десяти строк и его пришлось свернуть.\n"
      "Вторая строка.\nТретья строка.\nЧетвёртая строка.\nПятая строка.\nШестая строка.\n"
      "Седьмая строка.\nВосьмая строка.\nДевятая строка.\nДесятая строка.\nОдиннадцатая строка.\n"
      "Двенадцатая строка.";
  std::string previous;
  for (std::size_t n = 1; n <= count; ++n) {
    // Sender index is (7n + n/5) mod 3. For example, n = 1 gives usr_boris, n = 2 gives usr_vera,
    // n = 3 gives `me`, and n = 5 gives 36 mod 3 = 0, which is `me`.
    const auto& from = senders[(n * 7 + n / 5) % 3];
    std::string text = "Сообщение " + std::to_string(n);
    // Every 17th message gets the twelve-line text and every other multiple of 5 gets the longer
    // line. The 17 test comes first, so 85 takes the twelve-line text.
    if (n % 17 == 0)
      text += "\n" + long_text;
    else if (n % 5 == 0)
      text += ": обсуждаем детали, сроки и кто что берёт на себя до конца недели";
    json::Json extra = json::Json::object();
    // `previous` is set from n = 1 onwards, so every 23rd message replies to the one just before
    // it, e.g. 23 replies to 22.
    if (n % 23 == 0 && !previous.empty()) extra["reply_to_message_id"] = previous;
    previous = seed.say(from, long_conversation_id, span - spacing * static_cast<int>(n), text, std::move(extra));
  }
  // Receipts are written only when there are messages. Each position is clamped to at least 1:
  // with count = 3, usr_vera and `me` both read up to 1 while usr_boris reads up to 3.
  if (count > 0) {
    const auto total = static_cast<std::int64_t>(count);
    seed.read("usr_boris", long_conversation_id, total);
    seed.read("usr_vera", long_conversation_id, std::max<std::int64_t>(1, total - 5));
    seed.read(me, long_conversation_id, std::max<std::int64_t>(1, total - 20));
  }
  state.set_clock({});
}

}  // namespace tamzo::testing
