/*
 * Thin wrappers over POSIX calls and OpenSSL digests that turn errors into false or an empty
 * optional instead of errno. UniqueFd owns a descriptor. write_all is the loop that
 * write_all_hashed runs on each piece while feeding the same bytes into a SHA-256 context; sha256
 * digests a whole buffer in one call. Each loop here retries only on EINTR.
 */
#include "integrations/files/posix_file.hpp"

#include <errno.h>
#include <sys/random.h>
#include <unistd.h>

#include <memory>

#include <openssl/evp.h>

namespace tamzo::integrations::files::posix {

bool UniqueFd::reset() noexcept {
  // An empty handle (-1) counts as closed, so repeated resets and destroying a moved-from handle
  // do nothing.
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close fails; never retry it.
  const bool closed = ::close(std::exchange(fd_, -1)) == 0;
  return closed;
}

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may accept fewer bytes than asked; the next pass sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<std::string> read_up_to(int fd, std::size_t limit) {
  // Sizes the buffer to the full limit up front, then trims it to what arrived: a 10-byte file
  // read with limit 100 gives a 10-byte string.
  std::string content(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::read(fd, content.data() + filled, limit - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // End of file came before `limit`; reading exactly `limit` bytes gives no sign whether more
    // followed.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

bool flush_to_device(int fd) noexcept {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::optional<Digest> sha256(std::string_view bytes) noexcept {
  Digest digest{};
  unsigned int length = 0;
  // Besides success, the digest must be exactly 32 bytes, the size of Digest.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    return std::nullopt;
  return digest;
}

std::optional<Digest> write_all_hashed(int fd, std::string_view bytes) noexcept {
  // Small enough to stay in a core's own cache between the write and the
  // digest.
  constexpr std::size_t piece = 256 * 1024;
  // The deleter frees the context on every return path.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  while (!bytes.empty()) {
    // Each piece is at most 262,144 bytes, so a 25 MiB attachment takes 100 pieces.
    const std::string_view next = bytes.substr(0, piece);
    // A failure here leaves the earlier pieces already written to the file.
    if (!write_all(fd, next) || EVP_DigestUpdate(context.get(), next.data(), next.size()) != 1) return std::nullopt;
    bytes.remove_prefix(next.size());
  }
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return digest;
}

std::optional<std::string> random_suffix(std::size_t length) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  unsigned char byte = 0;
  while (out.size() < length) {
    const ssize_t got = ::getrandom(&byte, 1, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // Bytes past the largest multiple of the alphabet's size are dropped,
    // so that every character is equally likely.
    if (got == 1 && byte < 248) out += alphabet[byte % alphabet.size()];
  }
  return out;
}

}  // namespace tamzo::integrations::files::posix
