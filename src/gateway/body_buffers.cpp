#include "gateway/body_buffers.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <utility>

namespace tamzo::gateway::body_buffers {
namespace {

std::mutex kept_mutex;
std::string kept;  // guarded by kept_mutex; empty, with its capacity

// Asks for 2 MiB pages for the whole pages of `bytes` bytes at `data`. Only
// a hint: a refusal changes nothing but speed.
void ask_for_huge_pages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (start + bytes) & ~(huge_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

std::string take(std::size_t size) {
  std::string buffer;
  {
    std::lock_guard lock(kept_mutex);
    // A small answer (an avatar, a preview) goes to the page and is never
    // given back: it would carry the kept storage away with it.
    if (size >= min_kept && kept.capacity() >= size) buffer.swap(kept);
  }
  if (buffer.capacity() >= size) return buffer;
  buffer.reserve(size);
  // Its pages are first touched as the body arrives: 2 MiB pages spare the
  // system hundreds of page faults per mebibyte, which on a virtual machine
  // cost more than the bytes' decryption.
  ask_for_huge_pages(buffer.data(), size);
  return buffer;
}

void give_back(std::string buffer) {
  if (buffer.capacity() < min_kept) return;
  {
    std::lock_guard lock(kept_mutex);
    if (buffer.capacity() <= kept.capacity()) return;
  }
  buffer.clear();
  std::lock_guard lock(kept_mutex);
  // The buffer kept before, if any, is freed with `buffer` after the lock.
  if (buffer.capacity() > kept.capacity()) buffer.swap(kept);
}

}  // namespace tamzo::gateway::body_buffers
