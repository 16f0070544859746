// Receipt watermarks and unread counts; the media store and who may read it.

#include "codec/base64.hpp"
#include "messenger_fixture.hpp"

namespace tamzo::testing::messenger_tests {
namespace {

TEST_F(MessengerTest, WatermarksOnlyRise) {
  // alice sends six messages, so the latest sequence is 6. Each step is then made by bob and
  // checked through alice's summary and her events.
  const auto chat = direct("alice", "bob");
  for (int i = 1; i <= 6; ++i) send("alice", chat, "m" + std::to_string(i));
  struct Step {
    const char* name;
    const char* operation;
    Json sequence;
    const char* expected;  // outcome
    std::int64_t read, delivered;
    bool announced;
  };
  // Watermarks only take larger values. Receiving 2 after 3 keeps 3 and announces nothing, while
  // reading 5 lifts delivery to 5 as well. Sequence 7, past the latest, fails, as do 0 and 1.5,
  // and none of them changes anything.
  const Step steps[] = {
      {"delivered up to 3", "receipt_receive", 3, "200", 0, 3, true},
      {"delivered back to 2 changes nothing", "receipt_receive", 2, "200", 0, 3, false},
      {"read up to 2 keeps delivery at 3", "receipt_read", 2, "200", 2, 3, true},
      {"read up to 5 delivers it too", "receipt_read", 5, "200", 5, 5, true},
      {"read back to 4 changes nothing", "receipt_read", 4, "200", 5, 5, false},
      {"past the latest message", "receipt_read", 7, "400 invalid_request", 5, 5, false},
      {"zero", "receipt_receive", 0, "400 invalid_request", 5, 5, false},
      {"not a whole number", "receipt_receive", 1.5, "400 invalid_request", 5, 5, false},
      {"the latest", "receipt_receive", 6, "200", 5, 6, true},
  };
  for (const auto& step : steps) {
    // The log is emptied before each step, so only that step's announcement is compared.
    events_->clear();
    EXPECT_EQ(outcome("bob", {{"operation", step.operation},
                              {"params", {{"chat_id", chat}}},
                              {"body", {{"sequence", step.sequence}}}}),
              step.expected)
        << step.name;
    auto summary = ok("alice", {{"operation", "receipts_summary"}, {"params", {{"chat_id", chat}}}});
    // alice's own row stays at 6 and 6 throughout, because she sent every message.
    EXPECT_EQ(summary["participants"],
              (Json{{{"user_id", "alice"}, {"read_seq", 6}, {"delivered_seq", 6}},
                    {{"user_id", "bob"}, {"read_seq", step.read}, {"delivered_seq", step.delivered}}}))
        << step.name;
    const Json announced = {{"type", "receipt.updated"},
                            {"chat_id", chat},
                            {"user_id", "bob"},
                            {"read_seq", step.read},
                            {"delivered_seq", step.delivered}};
    // alice gets one receipt.updated exactly when a watermark of bob's moved, and it carries both
    // current values.
    EXPECT_EQ(events_->of("alice"), step.announced ? std::vector<Json>{announced} : std::vector<Json>{}) << step.name;
  }
}

TEST_F(MessengerTest, UnreadCountFollowsTheReadWatermark) {
  const auto chat = group("alice", "grp_unread", {"bob"});
  send("alice", chat, "one");
  send("alice", chat, "two");
  const std::string three = send("alice", chat, "three")["message_id"];
  // The conversations list holds this group alone, so index 0 is always it.
  const auto bobs_view = [&] { return ok("bob", {{"operation", "conversations_list"}})["conversations"][0]; };
  EXPECT_EQ(bobs_view()["unread_count"], 3);
  EXPECT_EQ(bobs_view()["read_sequence"], 0);
  // bob's reply is sequence 4; sending moves his read watermark to 4, so his unread count drops to
  // 0.
  send("bob", chat, "answering reads what came before");
  EXPECT_EQ(bobs_view()["unread_count"], 0);
  EXPECT_EQ(bobs_view()["read_sequence"], 4);
  EXPECT_EQ(bobs_view()["latest_sequence"], 4);

  auto alices = ok("alice", {{"operation", "conversations_list"}})["conversations"][0];
  // For alice only bob's message, sequence 4, is unread.
  EXPECT_EQ(alices["unread_count"], 1);
  ok("alice", {{"operation", "receipt_read"}, {"params", {{"chat_id", chat}}}, {"body", {{"sequence", 4}}}});
  EXPECT_EQ(ok("alice", {{"operation", "conversations_list"}})["conversations"][0]["unread_count"], 0);

  // carol joins after four messages, yet her unread count starts at 0.
  ok("carol", {{"operation", "group_join"}, {"params", {{"group_id", chat}}}});
  EXPECT_EQ(ok("carol", {{"operation", "conversations_list"}})["conversations"][0]["unread_count"], 0)
      << "a newcomer starts with the history read";
  // Deleting message three and then sending "four" leaves carol exactly one unread message, the
  // new one.
  ok("alice", {{"operation", "message_delete"}, {"params", {{"chat_id", chat}, {"message_id", three}}}});
  send("alice", chat, "four");
  EXPECT_EQ(ok("carol", {{"operation", "conversations_list"}})["conversations"][0]["unread_count"], 1);
}

// Adds an upload helper and a builder of media requests to the messenger fixture.
class MediaTest : public MessengerTest {
 protected:
  // An asset of `account` made through the three upload steps; its id.
  std::string upload(const std::string& account, const std::string& kind, const std::string& bytes,
                     const std::string& type, std::optional<std::string> filename = std::nullopt) {
    // media_begin declares the size, and the answer's max_size_bytes must be at least that size.
    Json begin = {{"kind", kind}, {"declared_size_bytes", bytes.size()}};
    if (filename) begin["filename"] = *filename;
    auto started = ok(account, {{"operation", "media_begin"}, {"body", begin}});
    EXPECT_GE(started["max_size_bytes"].get<std::int64_t>(), static_cast<std::int64_t>(bytes.size()));
    const std::string id = started["upload_id"];
    ok(account, {{"operation", "media_upload"},
                 {"params", {{"upload_id", id}}},
                 {"body", {{"bytes_base64", codec::base64_encode(bytes)}, {"content_type", type}}}});
    // Finalising repeats the size and type and attaches metadata {"width": 2}. The asset must be
    // "ready", and an empty id is returned if the answer has no asset_id.
    auto asset =
        ok(account, {{"operation", "media_finalize"},
                     {"params", {{"upload_id", id}}},
                     {"body", {{"size_bytes", bytes.size()}, {"mime_type", type}, {"metadata", {{"width", 2}}}}}});
    EXPECT_EQ(asset["status"], "ready");
    return asset.value("asset_id", "");
  }

  static Json media(const char* operation, const std::string& asset, std::optional<std::string> conversation) {
    Json request = {{"operation", operation}, {"params", {{"asset_id", asset}}}};
    // Without a conversation the request carries no query; the cases below show that only the
    // uploader can then read the asset.
    if (conversation) request["query"] = {{"conversation_id", *conversation}, {"purpose", "message_attachment"}};
    return request;
  }

  const std::string photo_ = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
};

TEST_F(MediaTest, AnAttachmentIsReadThroughItsConversationOnly) {
  const auto chat = direct("alice", "bob");
  const auto elsewhere = direct("bob", "carol");
  const auto asset = upload("alice", "photo", photo_, "image/png");
  auto sent = ok("alice", {{"operation", "message_send"},
                           {"params", {{"chat_id", chat}}},
                           {"body", {{"body", " "}, {"attachments", {{{"media_id", asset}, {"kind", "photo"}}}}}}});
  EXPECT_EQ(sent["attachments"], (Json{{{"media_id", asset}, {"kind", "photo"}}}));

  auto fetched = ok("bob", media("media_fetch", asset, chat));
  EXPECT_EQ(fetched["content_type"], "image/png");
  EXPECT_EQ(codec::base64_decode(fetched["bytes_base64"].get<std::string>()), photo_);
  // For this photo the preview is the same bytes as the fetch.
  EXPECT_EQ(ok("bob", media("media_preview", asset, chat))["bytes_base64"], fetched["bytes_base64"]);
  auto metadata = ok("bob", media("media_metadata", asset, chat));
  // The upload gave no filename, so the name is built from the kind "photo".
  EXPECT_EQ(metadata["filename"], "photo.png") << "a file without a name is named after its kind";
  EXPECT_EQ(metadata["size_bytes"], photo_.size());
  EXPECT_EQ(metadata["metadata"], (Json{{"width", 2}}));

  struct Case {
    const char* name;
    std::string account;
    std::optional<std::string> conversation;
    const char* expected;
  };
  // A reader must name a conversation that carries the asset and that they belong to. An outsider
  // gets 403, an unknown chat 404 conversation_not_found, and a chat without the asset 404
  // media_not_found.
  const Case cases[] = {
      {"the uploader without a conversation", "alice", std::nullopt, "200"},
      {"a reader without a conversation", "bob", std::nullopt, "404 media_not_found"},
      {"a reader through a chat that does not carry it", "bob", elsewhere, "404 media_not_found"},
      {"an outsider naming the chat", "carol", chat, "403 membership_required"},
      {"an unknown chat", "bob", std::string("dch_404"), "404 conversation_not_found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.account, media("media_fetch", asset, c.conversation)), c.expected) << c.name;

  // Forwarding carries the file into the other chat, where its readers may open it.
  ok("bob", {{"operation", "message_send"},
             {"params", {{"chat_id", elsewhere}}},
             {"body", {{"forward_from_chat_id", chat}, {"forward_from_message_id", sent["message_id"]}}}});
  // carol, who is in the chat with bob, can now fetch the asset through it.
  EXPECT_EQ(outcome("carol", media("media_fetch", asset, elsewhere)), "200");

  // Deleting the message takes the file away from the chat's readers.
  ok("alice", {{"operation", "message_delete"}, {"params", {{"chat_id", chat}, {"message_id", sent["message_id"]}}}});
  // After the delete, bob loses access through the chat, while alice as uploader still reads it.
  EXPECT_EQ(outcome("bob", media("media_fetch", asset, chat)), "404 media_not_found");
  EXPECT_EQ(outcome("alice", media("media_fetch", asset, chat)), "200");
}

TEST_F(MediaTest, UploadStepsAreChecked) {
  const std::string text = "hello, file";
  const auto begin = [&](const Json& body) { return Json{{"operation", "media_begin"}, {"body", body}}; };
  // Size 0 is refused. 26'214'401 is 25 × 1'048'576 + 1 bytes, so the limit is 25 MiB. The kind
  // "sticker" is refused, and so is a filename with a slash.
  EXPECT_EQ(outcome("alice", begin({{"kind", "file"}, {"declared_size_bytes", 0}})), "400 invalid_request");
  EXPECT_EQ(outcome("alice", begin({{"kind", "file"}, {"declared_size_bytes", 26'214'401}})), "413 upload_too_large");
  EXPECT_EQ(outcome("alice", begin({{"kind", "sticker"}, {"declared_size_bytes", 3}})), "400 invalid_request");
  EXPECT_EQ(outcome("alice", begin({{"kind", "file"}, {"declared_size_bytes", 3}, {"filename", "a/b.txt"}})),
            "400 invalid_request");

  // A single upload of the 11-byte text is declared as a photo and shared by all cases below,
  // which run in order and build on each other.
  const std::string id = ok("alice", begin({{"kind", "photo"}, {"declared_size_bytes", text.size()}}))["upload_id"];
  const auto put = [&](const std::string& account, const std::string& bytes, const char* type) {
    return outcome(account, {{"operation", "media_upload"},
                             {"params", {{"upload_id", id}}},
                             {"body", {{"bytes_base64", codec::base64_encode(bytes)}, {"content_type", type}}}});
  };
  const auto finalize = [&](std::size_t size, const char* type) {
    return outcome("alice", {{"operation", "media_finalize"},
                             {"params", {{"upload_id", id}}},
                             {"body", {{"size_bytes", size}, {"mime_type", type}}}});
  };
  struct Case {
    const char* name;
    std::function<std::string()> step;
    const char* expected;
  };
  // The cases run in this order. Finalising before any bytes gives 409, text/plain for a photo
  // 415, and 12 bytes against 11 declared 413. bob gets 404, since uploads are per account.
  // "IMAGE/PNG; q=1" is accepted, so type matching ignores case and parameters. A wrong size or
  // type at finalising gives 422, the first finalising 201, a repeat 200, and bytes after
  // finalising 409.
  const Case cases[] = {
      {"finalised before any bytes", [&] { return finalize(text.size(), "image/png"); }, "409 upload_incomplete"},
      {"a type that is no photo", [&] { return put("alice", text, "text/plain"); }, "415 unsupported_media_type"},
      {"more than declared", [&] { return put("alice", text + "!", "image/png"); }, "413 upload_too_large"},
      {"another account's upload", [&] { return put("bob", text, "image/png"); }, "404 upload_not_found"},
      {"bytes of a photo", [&] { return put("alice", text, "IMAGE/PNG; q=1"); }, "200"},
      {"finalised with another size", [&] { return finalize(text.size() + 1, "image/png"); }, "422 size_mismatch"},
      {"finalised with another type", [&] { return finalize(text.size(), "image/jpeg"); }, "422 type_mismatch"},
      {"finalised", [&] { return finalize(text.size(), "image/png"); }, "201"},
      {"finalised again", [&] { return finalize(text.size(), "image/png"); }, "200"},
      {"bytes after finalising", [&] { return put("alice", text, "image/png"); }, "409 upload_finalized"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.step(), c.expected) << c.name;

  const auto chat = direct("alice", "bob");
  const auto attach = [&](const std::string& account, const std::string& media_id, const char* kind) {
    return outcome(account, {{"operation", "message_send"},
                             {"params", {{"chat_id", chat}}},
                             {"body", {{"body", "see"}, {"attachments", {{{"media_id", media_id}, {"kind", kind}}}}}}});
  };
  // This file carries a filename, which metadata must return as given.
  const std::string mine = upload("alice", "file", text, "text/plain", "notes.txt");
  // An attachment is refused unless it is the sender's own asset, named under its own kind and
  // existing; only the last attempt meets all three.
  EXPECT_EQ(attach("bob", mine, "file"), "422 invalid_attachment") << "only one's own files are attached";
  EXPECT_EQ(attach("alice", mine, "photo"), "422 invalid_attachment") << "under its own kind";
  EXPECT_EQ(attach("alice", "ast_404", "file"), "422 invalid_attachment");
  EXPECT_EQ(attach("alice", mine, "file"), "201");
  EXPECT_EQ(ok("bob", media("media_metadata", mine, chat))["filename"], "notes.txt");
  // A text file has no preview, unlike the photo above.
  EXPECT_EQ(outcome("bob", media("media_preview", mine, chat)), "404 preview_unavailable");
}

}  // namespace
}  // namespace tamzo::testing::messenger_tests
