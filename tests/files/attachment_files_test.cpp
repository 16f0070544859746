/*
 * Exercises write_attachment, verify_saved, discard_owned and stage_verified against real folders.
 * Each test saves through the fixture's save helper, then inspects the results with the fixture's
 * read_file, names_in and status_of. A SavedFile carries the canonical path, size, device, inode,
 * digest and session scope. Later verification, discarding and staging are checked against those
 * recorded facts after the file has been changed in different ways. Permission cases run inside
 * WithoutFileOverride, so a runner holding file-override capabilities is refused just as an
 * ordinary user would be.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_fixture.hpp"
#include "integrations/files/saved_file.hpp"

namespace tamzo::integrations::files {
namespace {

using namespace tamzo::integrations::testing;
namespace fs = std::filesystem;

// Copies the error code into a std::string so EXPECT_EQ compares text and prints the code when a
// check fails.
std::string code_of(const BridgeError& error) { return std::string(error.code()); }

// Each test gets a fresh root_. downloads() and temporary() are only paths under it:
// write_attachment creates the downloads folder itself, and the staging tests create the temporary
// folder.
class AttachmentFiles : public ::testing::Test {
 protected:
  fs::path downloads() const { return root_.path() / "Downloads"; }
  fs::path temporary() const { return root_.path() / "tmp"; }

  // Throws instead of returning an error, so a failed save stops the test with the error code in
  // its message; the SavedFile is moved out of the result.
  SavedFile save(std::string_view name, std::string_view content) {
    auto saved = write_attachment(downloads(), name, content, scope_);
    if (!saved) throw std::runtime_error("save failed: " + code_of(saved.error()));
    return *std::move(saved);
  }

  TemporaryFolder root_;
  // Every save in this fixture records this scope, and the first test checks that each SavedFile
  // carries it back unchanged.
  session::SessionScope scope_{"origin-test", "alice", 3};
};

TEST_F(AttachmentFiles, SavesUnderNumberedNamesWithoutReplacingAnything) {
  // With umask 0, a create keeps whatever mode it asks for, so the 0600 check below proves the
  // mode is set deliberately. The previous mask is restored right after the saves.
  const mode_t previous = ::umask(0);
  const auto first = save("doc.pdf", "%PDF-first");
  const auto second = save("doc.pdf", "%PDF-second");
  const auto third = save("doc.pdf", "%PDF-third");
  const auto photo = save("PHOTO.JPG",
                          "\xFF\xD8\xFF"
                          "1");
  const auto photo_again = save("PHOTO.JPG",
                                "\xFF\xD8\xFF"
                                "2");
  ::umask(previous);

  // The saved path is resolved, so it is compared with fs::canonical of the folder rather than the
  // raw path.
  EXPECT_EQ(first.path, fs::canonical(downloads()) / "doc.pdf");
  // Each further save of a taken name gets the lowest free number before the extension: doc.pdf,
  // then doc (1).pdf, then doc (2).pdf.
  EXPECT_EQ(second.path.filename(), "doc (1).pdf");
  EXPECT_EQ(third.path.filename(), "doc (2).pdf");
  EXPECT_EQ(photo.path.filename(), "PHOTO.JPG");
  // Numbering keeps the case of both the name and the extension.
  EXPECT_EQ(photo_again.path.filename(), "PHOTO (1).JPG");
  // Only the files themselves: no temporary file stays behind.
  EXPECT_EQ(names_in(downloads()),
            (std::vector<std::string>{"PHOTO (1).JPG", "PHOTO.JPG", "doc (1).pdf", "doc (2).pdf", "doc.pdf"}));
  // Earlier files keep their first content, so numbering never overwrites anything.
  EXPECT_EQ(read_file(downloads() / "doc.pdf"), "%PDF-first");
  EXPECT_EQ(read_file(downloads() / "doc (2).pdf"), "%PDF-third");

  for (const auto* saved : {&first, &second, &third, &photo, &photo_again}) {
    const auto status = status_of(saved->path);
    // Whatever the umask, the owner alone may read and write.
    EXPECT_EQ(status.st_mode & 07777, 0600u) << saved->path;
    // Size, device and inode must equal what lstat reports now; these make up the identity that
    // later verification compares against.
    EXPECT_EQ(saved->size, static_cast<std::uint64_t>(status.st_size));
    EXPECT_EQ(saved->dev, static_cast<std::uint64_t>(status.st_dev));
    EXPECT_EQ(saved->ino, static_cast<std::uint64_t>(status.st_ino));
    EXPECT_EQ(saved->scope, scope_);
  }
  // An untouched file passes verify_saved, which returns its content.
  auto content = verify_saved(second);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "%PDF-second");
}

// The digest is taken piece by piece while writing: whatever the size, it
// must be the SHA-256 of the whole content, here against OpenSSL's one-shot
// SHA256 and a published value.
TEST_F(AttachmentFiles, RecordsTheDigestOfExactlyWhatItWrote) {
  std::string large;
  // Builds three 256 KiB pieces plus 123 bytes, so the digest spans several full pieces and a
  // tail. The i * 131 % 251 formula only varies the bytes.
  for (std::size_t i = 0; large.size() < 3 * 256 * 1024 + 123; ++i) large.push_back(static_cast<char>(i * 131 % 251));
  const std::string piece_sized(256 * 1024, 'p');
  struct Case {
    const char* shows;
    std::string content;
  };
  // The cases sit at the piece boundaries: tiny input, exactly one piece, one byte past it, and
  // many pieces with a tail.
  const Case cases[] = {
      {"one_byte", "a"},
      {"abc", "abc"},
      {"exactly_one_piece", piece_sized},
      {"one_byte_past_a_piece", piece_sized + "q"},
      {"several_pieces_and_a_tail", large},
  };
  for (const auto& c : cases) {
    const auto saved = save("data.txt", c.content);
    Digest expected{};
    ::SHA256(reinterpret_cast<const unsigned char*>(c.content.data()), c.content.size(), expected.data());
    EXPECT_EQ(saved.sha256, expected) << c.shows;
    EXPECT_EQ(saved.size, c.content.size()) << c.shows;
    EXPECT_EQ(read_file(saved.path), c.content) << c.shows;
  }
  const Digest abc = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                      0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(save("abc.txt", "abc").sha256, abc);
}

// With doc.pdf and doc (1).pdf through doc (99).pdf all taken, the save fails. The unchanged
// listing shows that no temporary or partial file is left behind.
TEST_F(AttachmentFiles, AllNinetyNineNumberedNamesTakenFailsAndLeavesNothing) {
  fs::create_directories(downloads());
  write_file(downloads() / "doc.pdf", "taken");
  for (int n = 1; n <= 99; ++n) write_file(downloads() / ("doc (" + std::to_string(n) + ").pdf"), "taken");
  const auto before = names_in(downloads());

  auto saved = write_attachment(downloads(), "doc.pdf", "%PDF-new", scope_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(code_of(saved.error()), "attachment_save_failed");
  EXPECT_EQ(names_in(downloads()), before);
  EXPECT_EQ(read_file(downloads() / "doc (99).pdf"), "taken");

  // The last free number is still found.
  fs::remove(downloads() / "doc (99).pdf");
  // Freeing only the 99th name is enough, so the search covers the whole range rather than
  // continuing past the highest number in use.
  EXPECT_EQ(save("doc.pdf", "%PDF-new").path.filename(), "doc (99).pdf");
}

TEST_F(AttachmentFiles, TargetFolders) {
  // Missing parents are created.
  const auto nested = root_.path() / "a" / "b" / "Downloads";
  auto made = write_attachment(nested, "x.txt", "x", scope_);
  ASSERT_TRUE(made);
  // Missing parent folders are created, and the recorded path is the canonical one.
  EXPECT_EQ(made->path, fs::canonical(nested) / "x.txt");

  // A link to another folder is followed and the resolved path recorded.
  const auto real = root_.path() / "real-downloads";
  fs::create_directories(real);
  // downloads() is now a link to real, so the saved file lands in real.
  fs::create_directory_symlink(real, downloads());
  const auto followed = save("y.txt", "y");
  EXPECT_EQ(followed.path, fs::canonical(real) / "y.txt");
  EXPECT_TRUE(verify_saved(followed));

  // A file where the folder should be, and a folder nobody may write.
  write_file(root_.path() / "not-a-folder", "x");
  // A regular file standing where the folder should be fails with the same generic save code.
  auto on_file = write_attachment(root_.path() / "not-a-folder", "z.txt", "z", scope_);
  ASSERT_FALSE(on_file);
  EXPECT_EQ(code_of(on_file.error()), "attachment_save_failed");

  const auto locked = root_.path() / "locked";
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0500);
  {
    // Without the override capabilities, even a privileged runner is refused by the 0500 folder.
    // TemporaryFolder's destructor later restores write access so the folder can be removed.
    WithoutFileOverride as_anybody;
    auto refused = write_attachment(locked, "z.txt", "z", scope_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(code_of(refused.error()), "attachment_save_failed");
  }
  EXPECT_TRUE(names_in(locked).empty());
}

// Eight threads race to save the same name. The jthreads join when their block ends, so every
// write is finished before the checks run. Each thread writes only its own slot of saved, so the
// threads do not race on the results.
TEST_F(AttachmentFiles, ConcurrentSavesOfOneNameAllGetTheirOwnFile) {
  constexpr int writers = 8;
  std::vector<std::optional<SavedFile>> saved(writers);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < writers; ++i)
      threads.emplace_back([&, i] {
        auto result = write_attachment(downloads(), "same.txt", "writer " + std::to_string(i), scope_);
        if (result) saved[i] = *std::move(result);
      });
  }
  std::set<fs::path> paths;
  for (int i = 0; i < writers; ++i) {
    ASSERT_TRUE(saved[i]) << i;
    paths.insert(saved[i]->path);
    EXPECT_EQ(read_file(saved[i]->path), "writer " + std::to_string(i));
  }
  // Eight distinct paths, each holding its own writer's content, plus exactly eight entries in the
  // folder: no two writers shared or replaced a file.
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(writers));
  EXPECT_EQ(names_in(downloads()).size(), static_cast<std::size_t>(writers));
}

// change receives the saved path and the case's own root, where it can put scratch files.
struct Tampering {
  const char* shows;
  std::function<void(const fs::path& file, const fs::path& root)> change;
  const char* expected;  // nullptr: the content comes back
};

TEST_F(AttachmentFiles, VerificationRefusesAnyChangedFile) {
  const std::string content = "%PDF-1.7 original content";
  const Tampering cases[] = {
      {"untouched", [](const fs::path&, const fs::path&) {}, nullptr},
      {"same_size_other_bytes",
       [](const fs::path& file, const fs::path&) {
         // Overwrites one byte at offset 3 in place, keeping the size and inode, so only the
         // content can give the change away.
         const int fd = ::open(file.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "X", 1, 3), 1);
         ::close(fd);
       },
       "unsafe_attachment"},
      {"grown",
       [](const fs::path& file, const fs::path&) {
         const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(fd, "!", 1), 1);
         ::close(fd);
       },
       "unsafe_attachment"},
      {"replaced_by_a_copy",
       [&](const fs::path& file, const fs::path& root) {
         // The copy has the same bytes and mode but a new inode, and it is still refused, so
         // identity is checked and not only content.
         write_file(root / "copy", content, 0600);
         fs::rename(root / "copy", file);
       },
       "unsafe_attachment"},
      {"deleted_and_written_again",
       [&](const fs::path& file, const fs::path& root) {
         // The old file stays linked elsewhere, so its inode number cannot
         // simply come back.
         fs::create_hard_link(file, root / "kept");
         fs::remove(file);
         write_file(file, content, 0600);
       },
       "unsafe_attachment"},
      {"made_executable", [](const fs::path& file, const fs::path&) { ::chmod(file.c_str(), 0700); },
       "unsafe_attachment"},
      {"a_link_in_its_place",
       [&](const fs::path& file, const fs::path& root) {
         // The original file survives under another name, and the recorded path becomes a symlink
         // to it.
         fs::rename(file, root / "moved");
         fs::create_symlink(root / "moved", file);
       },
       "unsafe_attachment"},
      {"moved_away", [](const fs::path& file, const fs::path& root) { fs::rename(file, root / "moved"); },
       "unsafe_attachment"},
      {"its_folder_now_a_link_to_the_same_file",
       [](const fs::path& file, const fs::path& root) {
         // Same device, inode and bytes, but no longer at the recorded path.
         const auto elsewhere = root / "elsewhere";
         fs::create_directories(elsewhere);
         fs::create_hard_link(file, elsewhere / file.filename());
         fs::rename(file.parent_path(), root / "old-downloads");
         fs::create_directory_symlink(elsewhere, file.parent_path());
       },
       "unsafe_attachment"},
      {"unreadable", [](const fs::path& file, const fs::path&) { ::chmod(file.c_str(), 0000); },
       "attachment_open_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    // Each case gets its own TemporaryFolder, so one case's changes and numbered names never reach
    // another case.
    TemporaryFolder root;
    const auto folder = root.path() / "Downloads";
    auto saved = write_attachment(folder, "doc.pdf", content, scope_);
    ASSERT_TRUE(saved);
    c.change(saved->path, root.path());
    // Overrides are dropped only after the change and last until the end of the iteration. This
    // makes the 0000 file truly unreadable, so it yields attachment_open_failed rather than
    // unsafe_attachment.
    WithoutFileOverride as_anybody;
    auto verified = verify_saved(*saved);
    if (c.expected == nullptr) {
      ASSERT_TRUE(verified);
      EXPECT_EQ(*verified, content);
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(code_of(verified.error()), c.expected);
    }
  }
}

TEST_F(AttachmentFiles, DiscardDeletesOnlyTheFileItWrote) {
  const auto intact = save("intact.txt", "mine");
  discard_owned(intact);
  EXPECT_FALSE(fs::exists(intact.path));

  const auto edited = save("edited.txt", "mine");
  // write_file truncates and rewrites the same inode with different bytes and size, and
  // discard_owned leaves that file in place.
  write_file(edited.path, "yours", 0600);
  discard_owned(edited);
  EXPECT_EQ(read_file(edited.path), "yours");
}

TEST_F(AttachmentFiles, StagedCopyIsReadOnlyAndAloneInAPrivateFolder) {
  fs::create_directories(temporary());
  const auto saved = save("Отчёт.pdf", "%PDF-staged");
  fs::path dir;
  {
    // The staging folder is created under the given temporary folder, and its name is tamzo-open-
    // followed by six characters.
    auto staged = stage_verified(saved, temporary());
    ASSERT_TRUE(staged);
    dir = staged->dir();
    EXPECT_EQ(dir.parent_path(), temporary());
    EXPECT_TRUE(dir.filename().string().starts_with("tamzo-open-"));
    EXPECT_EQ(dir.filename().string().size(), std::string("tamzo-open-").size() + 6);
    EXPECT_EQ(status_of(dir).st_mode & 07777, 0700u);
    // The staged file keeps the original name, non-ASCII letters included, and is the only entry
    // in a 0700 folder. The file itself is read-only (0400).
    EXPECT_EQ(staged->path(), dir / "Отчёт.pdf");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"Отчёт.pdf"});
    EXPECT_EQ(status_of(staged->path()).st_mode & 07777, 0400u);
    EXPECT_EQ(read_file(staged->path()), "%PDF-staged");

    // Moving the record keeps one owner of the folder.
    auto moved = std::move(*staged);
    EXPECT_TRUE(fs::exists(dir));
  }
  EXPECT_FALSE(fs::exists(dir));
  // The saved file itself is untouched.
  EXPECT_TRUE(verify_saved(saved));
}

TEST_F(AttachmentFiles, StagingFailuresLeaveNoFolder) {
  fs::create_directories(temporary());
  const auto saved = save("doc.pdf", "%PDF-staged");

  // A missing temporary folder is reported as attachment_open_failed.
  auto missing_folder = stage_verified(saved, root_.path() / "no-such-folder");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(code_of(missing_folder.error()), "attachment_open_failed");

  // Rewriting the saved file makes staging refuse it with unsafe_attachment, and no staging folder
  // is left behind.
  write_file(saved.path, "%PDF-other", 0600);
  auto changed = stage_verified(saved, temporary());
  ASSERT_FALSE(changed);
  EXPECT_EQ(code_of(changed.error()), "unsafe_attachment");
  EXPECT_TRUE(names_in(temporary()).empty());
}

}  // namespace
}  // namespace tamzo::integrations::files
