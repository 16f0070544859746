/*
 * Checks the application context that build_app_context assembles. It compares the embedded page
 * assets with the files under ui/dist and the sorted script hashes with hashes computed here. It
 * also checks the content security policy, the identity fields, the main-window capability and the
 * window icon. Finally it checks which modules the index page names for its first load. Each test
 * builds a fresh context.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app_context.hpp"
#include "shell/module_graph.hpp"

namespace tamzo {
namespace {

const std::filesystem::path dist = std::filesystem::path(TAMZO_SOURCE_DIR) / "ui/dist";

// Returns the whole file as bytes. A file that cannot be opened yields an empty string, which then
// fails the comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Formats a CSP source expression: the SHA-256 of the bytes, base64-encoded and wrapped as
// 'sha256-…'. The 32-byte digest encodes to 44 characters, which fit in the 64-byte buffer along
// with the terminator that EVP_EncodeBlock writes.
std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[64] = {};
  int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

TEST(AppContext, AssetTableHoldsExactlyThePageFiles) {
  const auto context = build_app_context();
  const std::pair<const char*, const char*> expected[] = {
      {"/index.html", "text/html"},
      {"/theme.js", "text/javascript"},
      {"/messenger.css", "text/css"},
      {"/brand.png", "image/png"},
      {"/messenger/app.js", "text/javascript"},
      {"/messenger/auth.js", "text/javascript"},
      {"/messenger/bridge.js", "text/javascript"},
      {"/messenger/dom.js", "text/javascript"},
      {"/messenger/model.js", "text/javascript"},
      {"/messenger/text.js", "text/javascript"},
      {"/messenger/workspace.js", "text/javascript"},
      {"/messenger/navigator.js", "text/javascript"},
      {"/messenger/thread.js", "text/javascript"},
      {"/messenger/thread-view.js", "text/javascript"},
      {"/messenger/account.js", "text/javascript"},
      {"/integrations/media.js", "text/javascript"},
      {"/integrations/realtime.js", "text/javascript"},
  };
  // 14 scripts plus the HTML page, the stylesheet and the PNG make 17. The exact count rules out
  // extra entries that the loop below would not notice.
  EXPECT_EQ(context.assets.size(), 17u);
  for (const auto& [path, mime] : expected) {
    const auto* asset = context.assets.find(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->mime_type, mime) << path;
    std::string bytes(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    // substr(1) drops the leading slash so the asset path joins under dist.
    EXPECT_EQ(bytes, read_file(dist / std::string(path).substr(1))) << path << " differs from ui/dist";
  }
  // Lookup is exact: the root is not an asset, the leading slash is required, case matters, a
  // trailing slash fails, a directory is not an asset, and .. is not resolved.
  for (const char* absent : {"/", "index.html", "/INDEX.HTML", "/index.html/", "/messenger", "/../icons/icon.png"}) {
    EXPECT_EQ(context.assets.find(absent), nullptr) << absent;
  }
}

TEST(AppContext, ScriptHashesMatchTheScriptFilesSorted) {
  const auto context = build_app_context();
  std::vector<std::string> expected;
  // Walks every .js file at any depth, not only those listed in the asset test.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (entry.path().extension() == ".js") expected.push_back(csp_hash(read_file(entry.path())));
  }
  std::sort(expected.begin(), expected.end());
  // 14 matches the number of .js entries in the asset table above.
  ASSERT_EQ(expected.size(), 14u);
  EXPECT_EQ(context.script_hashes, expected);
  // Each hash is 53 characters: 8 for 'sha256-, 44 of base64, and the closing quote.
  for (const auto& hash : context.script_hashes) EXPECT_EQ(hash.size(), 53u) << hash;
}

TEST(AppContext, PolicyCapabilityAndIcon) {
  const auto context = build_app_context();
  EXPECT_EQ(context.content_security_policy,
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; media-src 'self' "
            "blob:; font-src 'self'; connect-src 'self' ipc:; object-src 'none'; base-uri 'none'; frame-src 'none'; "
            "form-action 'none'");
  EXPECT_EQ(context.identifier, "ru.tamzo.desktop");
  EXPECT_EQ(context.product_name, "Тамзо");
  EXPECT_EQ(context.version, "0.1.3");

  EXPECT_EQ(context.capability.identifier, "local-main");
  EXPECT_EQ(context.capability.permissions.size(), 13u);
  // admits takes the command name, the window label and whether the page is local; it admits only
  // when all three match.
  EXPECT_TRUE(context.capability.admits("desktop_status", "main", true));
  EXPECT_FALSE(context.capability.admits("desktop_status", "main", false)) << "a remote page";
  EXPECT_FALSE(context.capability.admits("desktop_status", "other", true)) << "another window";
  EXPECT_FALSE(context.capability.admits("Desktop_status", "main", true)) << "names compare exactly";
  EXPECT_FALSE(context.capability.admits("notification|notify", "main", true)) << "no host command";

  // PNG signature, then the IHDR width and height (big-endian).
  const auto& icon = context.window_icon_png;
  // The PNG signature is 8 bytes, followed by the IHDR chunk's 4-byte length and 4-byte type, so
  // the width starts at byte 16 and the height at byte 20.
  ASSERT_GT(icon.size(), 24u);
  // Bytes 1 to 3 of the signature spell PNG.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data()) + 1, 3), "PNG");
  auto be32 = [&](std::size_t at) {
    return (icon[at] << 24) | (icon[at + 1] << 16) | (icon[at + 2] << 8) | icon[at + 3];
  };
  EXPECT_EQ(be32(16), 512);
  EXPECT_EQ(be32(20), 512);
}

// What the page names up front for its first load: the sign-in card's
// modules, and none of the signed-in workspace's, which load later.
TEST(AppContext, DocumentNamesTheCardModulesOnly) {
  const auto context = build_app_context();
  // Sorted here because only the set of modules is checked, not the order document_modules returns
  // them in.
  auto modules = shell::document_modules(context.assets, "/index.html");
  std::sort(modules.begin(), modules.end());
  EXPECT_EQ(modules, (std::vector<std::string>{"/messenger/app.js", "/messenger/auth.js", "/messenger/bridge.js",
                                               "/messenger/dom.js", "/messenger/model.js", "/messenger/text.js"}));
}

}  // namespace
}  // namespace tamzo
