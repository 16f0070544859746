// The generator that Beast's WebSocket asks for whenever it needs randomness:
// four words for each handshake key and one for each frame's mask. Beast's
// own definition is left out of its compiled sources (boost_impl.cpp): its
// "secure" generator, a ChaCha20 whose block counter moves on only once every
// 16 blocks, hands out each 64-byte block 16 times in a row, so handshake keys
// came round again within a few connections, and masks with them. Every word
// here comes from the kernel's random source instead.

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <boost/beast/version.hpp>
#include <boost/beast/websocket/detail/prng.hpp>

// Replacing a function of Beast's own is checked against the version where
// `make_prng` is the one place keys and masks are drawn from, and the only
// generator function the compiled sources define apart from `prng_seed`
// (left undefined: seeding means nothing for the kernel's source, and a
// call to `stream::seed_prng` fails to link rather than pretend).
static_assert(BOOST_BEAST_VERSION == 345, "check that Beast still draws WebSocket keys and masks from make_prng");

namespace {

bool from_getrandom(void* out, std::size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = ::getrandom(at, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The same pool through the device file, for a kernel or a sandbox that
// refuses the system call.
bool from_urandom(void* out, std::size_t size) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = ::read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  ::close(fd);
  return size == 0;
}

// Without any random source of the system the words must still never come
// round again: a counter, started from the clock and mixed so that
// consecutive values share no bits, is the last resort.
std::uint32_t counted_word() {
  static std::atomic<std::uint64_t> counter{
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::uint64_t x = counter.fetch_add(0x9E37'79B9'7F4A'7C15ULL) + 0x9E37'79B9'7F4A'7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58'476D'1CE4'E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D0'49BB'1331'11EBULL;
  return static_cast<std::uint32_t>((x ^ (x >> 31)) >> 32);
}

std::uint32_t kernel_word() {
  std::uint32_t word = 0;
  if (from_getrandom(&word, sizeof word) || from_urandom(&word, sizeof word)) return word;
  return counted_word();
}

}  // namespace

namespace boost::beast::websocket::detail {

// Both of Beast's choices, the "secure" one that handshake keys always use
// and the "fast" one a stream may pick for masks, get the kernel's words.
generator make_prng(bool) { return &kernel_word; }

}  // namespace boost::beast::websocket::detail
