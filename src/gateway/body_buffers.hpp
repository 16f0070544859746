#pragma once

// Storage for large answer bodies, kept from one exchange to the next.
//
// A fresh buffer of tens of megabytes costs more to touch for the first time
// (the system supplies and zeroes every page of it) than to fill with the
// bytes of a TLS stream; an attachment fetched and saved a second time reuses
// the storage of the first instead. One buffer is kept, for the whole
// process, with its pages: handing them to the system as reclaimable while it
// waits (MADV_FREE) made the next fill pay for them again.

#include <cstddef>
#include <string>

namespace tamzo::gateway::body_buffers {

// Buffers smaller than this are not worth keeping.
constexpr std::size_t min_kept = std::size_t{1} << 20;

// An empty string with room for at least `size` bytes: the kept buffer when
// `size` is at least `min_kept` and the kept buffer is large enough, else a
// new one.
std::string take(std::size_t size);

// Keeps the storage of `buffer` for a later `take` when it is at least
// `min_kept` bytes and larger than the one kept already; its content is
// dropped either way.
void give_back(std::string buffer);

}  // namespace tamzo::gateway::body_buffers
