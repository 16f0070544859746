// Saving and opening attachments through a real session service, the
// gateway double's media store and a real file system; the desktop's folders
// and viewer are a recording stand-in.

#include "integrations/files/saved_files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "hooked_executor.hpp"
#include "media_assets.hpp"
#include "service_fixture.hpp"

namespace tamzo::integrations::files {
namespace {

namespace fs = std::filesystem;
using integrations::testing::HookedExecutor;
using integrations::testing::names_in;
using integrations::testing::read_file;
using integrations::testing::status_of;
using integrations::testing::TemporaryFolder;
using integrations::testing::write_file;
using session::testing::alice;
using session::testing::alice_password;
using session::testing::bob;
using session::testing::bob_password;
using tamzo::testing::MediaAssets;

// Copies the error's code into a std::string, so it compares with literals and joins onto messages
// with operator+.
std::string code_of(const BridgeError& error) { return std::string(error.code()); }

// Bytes that the saver accepts under a .pdf name, with or without a declared type; every saved and
// staged copy is compared against them.
const std::string pdf = "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n";

// Stands in for the desktop: the three folders are plain fields a test may set or reset, and
// open_viewer records what it was given instead of starting anything.
class RecordingPlatform : public AttachmentPlatform {
 public:
  // A snapshot taken when the viewer was asked, so it survives a later deletion of the staged
  // folder.
  struct Opened {
    fs::path path;
    std::string content;
    // Permission bits only; the file type bits are masked off at the recording site.
    mode_t mode = 0;
  };

  // nullopt means the desktop reports no such folder, which drives the fallback and the failure in
  // SessionAndFolderFailures.
  std::optional<fs::path> downloads;
  std::optional<fs::path> home;
  fs::path temporary;
  // When set, open_viewer fails before recording, so opened() shows only the opens that succeeded.
  bool viewer_fails = false;

  std::optional<fs::path> downloads_folder() const override { return downloads; }
  std::optional<fs::path> home_folder() const override { return home; }
  fs::path temporary_folder() const override { return temporary; }
  Result<void> open_viewer(const fs::path& path) override {
    if (viewer_fails) return attachment_open_failed;
    std::lock_guard lock(mutex_);
    // Content and mode are read at call time; masking with 07777 leaves a value comparable with
    // 0400.
    opened_.push_back({path, read_file(path), status_of(path).st_mode & 07777});
    return {};
  }

  // Returns a copy taken under the lock, so the caller can iterate without holding it.
  std::vector<Opened> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  // open_viewer and opened() may run on different threads, so both take this lock.
  mutable std::mutex mutex_;
  std::vector<Opened> opened_;
};

// All three platform folders lie inside one TemporaryFolder, so each test starts with empty
// Downloads and staging folders.
class SavedFilesTest : public session::testing::ServiceTest {
 protected:
  SavedFilesTest() {
    // Only tmp is created below; Downloads and home/Downloads exist only once a save has put a
    // file in them.
    platform_->downloads = folder_.path() / "Downloads";
    platform_->home = folder_.path() / "home";
    platform_->temporary = folder_.path() / "tmp";
    fs::create_directories(platform_->temporary);
    // asset-pdf belongs to chat-1, so asking for it from chat-2 is refused.
    assets_.add("asset-pdf", {"chat-1", "application/pdf", pdf});
  }

  // Dereferences the optional, so it may be called only while downloads is set.
  fs::path downloads() const { return *platform_->downloads; }

  // An ASSERT failing here returns from this helper only, not from the calling test.
  void sign_in(const char* who = alice, const char* password = alice_password) {
    auto answer = login(who, password, std::nullopt);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
  }

  // Runs the save to completion on the runtime's own blocking executor unless a test passes one,
  // such as a hooked one.
  Result<SavedAttachment> save(std::string asset, std::string conversation, std::string name,
                               std::optional<runtime::Executor> blocking = std::nullopt) {
    return run(files_.save(service_, {std::move(asset), std::move(conversation), std::move(name)},
                           blocking.value_or(runtime_.blocking_executor())));
  }
  // Throws rather than asserting so it can return a value; googletest reports the exception as a
  // failure of the test.
  SavedAttachment saved(std::string name = "doc.pdf") {
    auto result = save("asset-pdf", "chat-1", std::move(name));
    if (!result) throw std::runtime_error("save: " + code_of(result.error()));
    return *std::move(result);
  }
  Result<void> open(std::string save_id, std::optional<runtime::Executor> blocking = std::nullopt) {
    return run(files_.open(service_, std::move(save_id), blocking.value_or(runtime_.blocking_executor())));
  }

  // A blocking executor whose first job runs `hook` first.
  runtime::Executor hooked(std::function<void()> hook) {
    // The hook lives in a shared_ptr, so every copy of the executor sees it cleared after the
    // first job runs it.
    return HookedExecutor(runtime_.blocking_executor(), std::make_shared<std::function<void()>>(std::move(hook)));
  }

  // Members are built in declaration order: platform_ must exist before files_ takes it, and
  // folder_ is removed last.
  TemporaryFolder folder_;
  std::shared_ptr<RecordingPlatform> platform_ = std::make_shared<RecordingPlatform>();
  MediaAssets assets_{*auth_};
  SavedFiles files_{platform_};
};

TEST_F(SavedFilesTest, SavesIntoDownloadsAndOpensAReadOnlyCopy) {
  sign_in();
  const auto first = saved();
  // Ids read save_<generation>_<counter>; the counter keeps counting across sessions, as the _1 in
  // AnotherSessionMakesOlderSavesUnusable shows.
  EXPECT_EQ(first.save_id, "save_" + std::to_string(generation()) + "_0");
  EXPECT_EQ(first.filename, "doc.pdf");
  EXPECT_EQ(first.to_json().dump(), R"({"save_id":")" + first.save_id + R"(","filename":"doc.pdf"})");
  EXPECT_EQ(read_file(downloads() / "doc.pdf"), pdf);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(status_of(downloads() / "doc.pdf").st_mode & 07777, 0600u);

  const auto second = saved();
  EXPECT_EQ(second.save_id, "save_" + std::to_string(generation()) + "_1");
  EXPECT_EQ(second.filename, "doc (1).pdf");
  // The second save fetches again, so the content is not reused between saves of one asset.
  EXPECT_EQ(assets_.fetches("asset-pdf"), 2u);

  ASSERT_TRUE(open(first.save_id));
  const auto opened = platform_->opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].path.filename(), "doc.pdf");
  // Each open stages into its own subfolder of the temporary folder, hence two parent_path()
  // steps.
  EXPECT_EQ(opened[0].path.parent_path().parent_path(), platform_->temporary);
  EXPECT_EQ(opened[0].content, pdf);
  // The viewer gets an owner-read-only copy, not the file in Downloads.
  EXPECT_EQ(opened[0].mode, 0400u);
  EXPECT_EQ(files_.staged_folders(), std::vector<fs::path>{opened[0].path.parent_path()});
  // Opening never touches the file in Downloads.
  EXPECT_EQ(names_in(downloads()), (std::vector<std::string>{"doc (1).pdf", "doc.pdf"}));
}

// Each case is refused, or accepted, before any file is written; the folder check after the loop
// proves it.
TEST_F(SavedFilesTest, RefusalsBeforeAnythingIsWritten) {
  sign_in();
  assets_.add("asset-png-as-pdf", {"chat-1", "image/png", "\x89PNG\r\n\x1A\n...."});
  assets_.add("asset-mp3-odd-type", {"chat-1", "audio/x-unlisted", "ID3...."});
  assets_.add("asset-mp3-no-type", {"chat-1", "", "ID3...."});
  assets_.add("asset-pdf-no-type", {"chat-1", "", pdf});
  assets_.add("asset-empty", {"chat-1", "text/plain", ""});
  assets_.add("asset-script", {"chat-1", "text/plain", "#!/bin/sh\necho hi\n"});
  struct Case {
    const char* shows;
    std::string asset, conversation, name;
    const char* expected;  // nullptr: saved
  };
  // Cases cover bad ids, bad names, a secret chat, a wrong conversation and content that does not
  // match its name or type.
  const Case cases[] = {
      {"asset_id_with_a_slash", "../asset-pdf", "chat-1", "doc.pdf", "unsafe_attachment"},
      {"conversation_id_too_long", "asset-pdf", std::string(129, 'c'), "doc.pdf", "unsafe_attachment"},
      {"name_refused", "asset-pdf", "chat-1", "doc.exe", "unsafe_attachment"},
      {"name_with_a_folder", "asset-pdf", "chat-1", "sub/doc.pdf", "unsafe_attachment"},
      {"secret_chat", "asset-pdf", "sch_1", "doc.pdf", "secret_chat_unavailable"},
      {"unknown_asset", "asset-none", "chat-1", "doc.pdf", "attachment_unavailable"},
      {"other_conversation", "asset-pdf", "chat-2", "doc.pdf", "attachment_unavailable"},
      {"content_not_of_its_name", "asset-png-as-pdf", "chat-1", "doc.pdf", "unsafe_attachment"},
      {"media_type_the_transport_did_not_pass", "asset-mp3-odd-type", "chat-1", "song.mp3", "unsafe_attachment"},
      {"media_without_a_type", "asset-mp3-no-type", "chat-1", "song.mp3", "unsafe_attachment"},
      {"document_without_a_type", "asset-pdf-no-type", "chat-1", "doc.pdf", nullptr},
      {"empty_content", "asset-empty", "chat-1", "empty.txt", "unsafe_attachment"},
      {"script_as_text", "asset-script", "chat-1", "notes.txt", "unsafe_attachment"},
  };
  for (const auto& c : cases) {
    auto result = save(c.asset, c.conversation, c.name);
    if (c.expected == nullptr) {
      EXPECT_TRUE(result) << c.shows << ": " << (result ? "" : code_of(result.error()));
    } else {
      // ASSERT stops the test at the first wrong acceptance, whose file would also spoil the
      // folder check.
      ASSERT_FALSE(result) << c.shows;
      EXPECT_EQ(code_of(result.error()), c.expected) << c.shows;
    }
  }
  // Only the one accepted save reached the folder, and the refused ids never
  // reached the gateway.
  EXPECT_EQ(names_in(downloads()), std::vector<std::string>{"doc.pdf"});
  // None of the five cases naming asset-pdf counts as a fetch of it, the chat-2 one included.
  EXPECT_EQ(assets_.fetches("asset-pdf"), 0u);
  // A refused secret-chat id or path-like id must not appear in any request target sent to the
  // gateway.
  for (const auto& request : gateway_->requests()) {
    EXPECT_EQ(request.target.find("sch_"), std::string::npos) << request.target;
    EXPECT_EQ(request.target.find(".."), std::string::npos) << request.target;
  }
}

// attachment_content yields the answer's bytes only when they are present, non-empty and at most
// max_attachment_bytes.
TEST_F(SavedFilesTest, MediaAnswerContentIsItsBytesWithinTheLimit) {
  // Exactly at the limit is kept; one byte more is refused.
  const std::string big(max_attachment_bytes, 'x');
  struct Case {
    const char* shows;
    std::optional<std::string> bytes;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"two_bytes", "ab", "ab"},
      {"every_byte_value_kept", std::string("\0\xFB\xFF\n", 4), std::string("\0\xFB\xFF\n", 4)},
      {"empty", "", std::nullopt},
      {"no_bytes_at_all", std::nullopt, std::nullopt},
      {"exactly_the_limit", big, big},
      {"one_byte_over", big + "x", std::nullopt},
  };
  for (const auto& c : cases) {
    gateway::GatewayResponse answer{200, json::Json{{"content_type", "text/plain"}}, c.bytes};
    EXPECT_EQ(attachment_content(answer), c.expected) << c.shows;
  }
}

// Order matters: the signed-out save runs before sign_in, and each folder is removed only after
// the previous fallback was checked.
TEST_F(SavedFilesTest, SessionAndFolderFailures) {
  // Not signed in.
  auto signed_out = save("asset-pdf", "chat-1", "doc.pdf");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(code_of(signed_out.error()), "session_expired");

  sign_in();
  // No downloads folder reported: the home folder's "Downloads".
  platform_->downloads.reset();
  auto in_home = save("asset-pdf", "chat-1", "doc.pdf");
  ASSERT_TRUE(in_home);
  EXPECT_EQ(read_file(*platform_->home / "Downloads" / "doc.pdf"), pdf);

  // Neither folder known.
  platform_->home.reset();
  auto nowhere = save("asset-pdf", "chat-1", "doc.pdf");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(code_of(nowhere.error()), "attachment_save_failed");
}

TEST_F(SavedFilesTest, WithoutADesktopNothingIsSavedOrOpened) {
  sign_in();
  const auto kept = saved();
  // A SavedFiles without a platform refuses to save or open and keeps its own empty registry.
  SavedFiles without_desktop{nullptr};
  auto save_there =
      run(without_desktop.save(service_, {"asset-pdf", "chat-1", "elsewhere.pdf"}, runtime_.blocking_executor()));
  ASSERT_FALSE(save_there);
  EXPECT_EQ(code_of(save_there.error()), "attachment_save_failed");
  EXPECT_TRUE(without_desktop.save_ids().empty());
  // The id came from files_, so this instance has never issued it and fails with
  // attachment_open_failed.
  auto open_there = run(without_desktop.open(service_, kept.save_id, runtime_.blocking_executor()));
  ASSERT_FALSE(open_there);
  EXPECT_EQ(code_of(open_there.error()), "attachment_open_failed");
  EXPECT_TRUE(without_desktop.staged_folders().empty());
  EXPECT_EQ(names_in(downloads()), std::vector<std::string>{"doc.pdf"});
}

// The hook signs out on the blocking pool just before the write, so the save must notice and
// remove its new file.
TEST_F(SavedFilesTest, SignOutWhileWritingDeletesTheNewFile) {
  sign_in();
  auto result = save("asset-pdf", "chat-1", "doc.pdf", hooked([this] {
                       // On the blocking pool, just before the file is written.
                       auto out = runtime_.block_on(service_->request(request_of({{"operation", "logout"}})));
                       ASSERT_TRUE(out);
                     }));
  // The save reports session_changed, leaves no file behind and registers no id.
  ASSERT_FALSE(result);
  EXPECT_EQ(code_of(result.error()), "session_changed");
  EXPECT_TRUE(names_in(downloads()).empty());
  EXPECT_TRUE(files_.save_ids().empty());
}

// The registry holds 128 ids and, once full, drops the smallest id in byte order, not the oldest.
TEST_F(SavedFilesTest, RegistryKeepsTheCurrentGenerationAndDropsTheSmallestIdPastItsLimit) {
  sign_in();
  const std::string g = std::to_string(generation());
  const auto id = [&](int n) { return "save_" + g + "_" + std::to_string(n); };
  // Names of their own: a name takes at most 100 files.
  const auto name = [](int n) { return "doc-" + std::to_string(n) + ".pdf"; };
  for (int n = 0; n < 128; ++n) ASSERT_EQ(saved(name(n)).save_id, id(n));
  EXPECT_EQ(files_.save_ids().size(), 128u);

  // 129 ids save_G_0 to save_G_128; save_G_0 is smallest in byte order and goes.
  saved(name(128));  // the 129th
  auto ids = files_.save_ids();
  EXPECT_EQ(ids.size(), 128u);
  EXPECT_FALSE(std::count(ids.begin(), ids.end(), id(0)));
  // save_G_1 is now the smallest and goes.
  saved(name(129));  // the 130th
  ids = files_.save_ids();
  EXPECT_FALSE(std::count(ids.begin(), ids.end(), id(1)));
  // "save_G_10" is a prefix of "save_G_100", and '1' sorts before '2', so save_G_10 beats save_G_2
  // to save_G_9.
  saved(name(130));  // the 131st: save_G_10 is the smallest in byte order
  ids = files_.save_ids();
  EXPECT_EQ(ids.size(), 128u);
  EXPECT_FALSE(std::count(ids.begin(), ids.end(), id(10)));
  for (int n = 2; n <= 9; ++n) EXPECT_TRUE(std::count(ids.begin(), ids.end(), id(n))) << n;

  // Dropped from the registry only: the files stay.
  EXPECT_EQ(names_in(downloads()).size(), 131u);
  // The evicted id cannot be opened even though its file is still in Downloads.
  auto gone = open(id(0));
  ASSERT_FALSE(gone);
  EXPECT_EQ(code_of(gone.error()), "attachment_open_failed");
}

// The id from alice's session survives bob's sign-in, but opening it fails until the next save
// drops it.
TEST_F(SavedFilesTest, AnotherSessionMakesOlderSavesUnusable) {
  sign_in();
  const auto earlier = saved();
  ASSERT_TRUE(logout());
  sign_in(bob, bob_password);

  // Until the next save the old id is known but belongs to another session.
  auto changed = open(earlier.save_id);
  ASSERT_FALSE(changed);
  EXPECT_EQ(code_of(changed.error()), "session_changed");

  const auto later = saved();
  // The counter went on from 0 to 1 although the generation changed.
  EXPECT_EQ(later.save_id, "save_" + std::to_string(generation()) + "_1");
  // The save removed the earlier id, which belonged to another generation.
  EXPECT_EQ(files_.save_ids(), std::vector<std::string>{later.save_id});
  auto forgotten = open(earlier.save_id);
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(code_of(forgotten.error()), "attachment_open_failed");
  EXPECT_TRUE(platform_->opened().empty());
}

// Unknown but well-formed ids fail as unavailable; malformed ones are refused as unsafe.
TEST_F(SavedFilesTest, OpenRefusals) {
  sign_in();
  const auto doc = saved();
  struct Case {
    const char* shows;
    std::string save_id;
    const char* expected;
  };
  const Case cases[] = {
      {"never_issued", "save_1_999", "attachment_open_failed"},
      {"with_a_slash", "save_1/0", "unsafe_attachment"},
      {"longer_than_128_bytes", std::string(129, 's'), "unsafe_attachment"},
      {"empty", "", "unsafe_attachment"},
  };
  for (const auto& c : cases) {
    auto result = open(c.save_id);
    ASSERT_FALSE(result) << c.shows;
    EXPECT_EQ(code_of(result.error()), c.expected) << c.shows;
  }

  // Edited in Downloads, even keeping its size.
  std::string edited = pdf;
  // One byte replaced, length unchanged, so the open must compare content, not size alone.
  edited[9] = 'X';
  // The mode stays 0600 as the save left it, so only the content differs.
  write_file(downloads() / doc.filename, edited, 0600);
  auto changed = open(doc.save_id);
  ASSERT_FALSE(changed);
  EXPECT_EQ(code_of(changed.error()), "unsafe_attachment");
  EXPECT_TRUE(platform_->opened().empty());
  // A refused open leaves no staged copy behind.
  EXPECT_TRUE(names_in(platform_->temporary).empty());
}

// At most four staged folders are kept; the fifth open deletes the first one's folder.
TEST_F(SavedFilesTest, TheFifthOpenDeletesTheOldestStagedCopy) {
  sign_in();
  const auto doc = saved();
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(open(doc.save_id)) << n;
  const auto opened = platform_->opened();
  ASSERT_EQ(opened.size(), 5u);
  std::vector<fs::path> folders;
  for (const auto& o : opened) folders.push_back(o.path.parent_path());
  // Every open staged a new folder; the first is gone, four stay.
  EXPECT_EQ(std::set<fs::path>(folders.begin(), folders.end()).size(), 5u);
  EXPECT_FALSE(fs::exists(folders[0]));
  EXPECT_EQ(files_.staged_folders(), std::vector<fs::path>(folders.begin() + 1, folders.end()));
  for (std::size_t n = 1; n < folders.size(); ++n) EXPECT_EQ(read_file(opened[n].path), pdf);
  EXPECT_EQ(names_in(platform_->temporary).size(), 4u);
}

// A viewer failure and a sign-out during staging each remove their own new copy and leave the
// first open's copy in place.
TEST_F(SavedFilesTest, AFailedViewerOrASessionChangeDropsTheNewCopy) {
  sign_in();
  const auto doc = saved();
  ASSERT_TRUE(open(doc.save_id));
  const auto kept = files_.staged_folders();

  platform_->viewer_fails = true;
  auto no_viewer = open(doc.save_id);
  ASSERT_FALSE(no_viewer);
  EXPECT_EQ(code_of(no_viewer.error()), "attachment_open_failed");
  platform_->viewer_fails = false;

  // The hook signs out before the staging work runs on the blocking pool.
  auto signed_out = open(doc.save_id, hooked([this] {
                           auto out = runtime_.block_on(service_->request(request_of({{"operation", "logout"}})));
                           ASSERT_TRUE(out);
                         }));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(code_of(signed_out.error()), "session_changed");

  // Only the copy from the first, successful open is left.
  EXPECT_EQ(files_.staged_folders(), kept);
  EXPECT_EQ(names_in(platform_->temporary).size(), 1u);
  EXPECT_EQ(platform_->opened().size(), 1u);
}

}  // namespace
}  // namespace tamzo::integrations::files
