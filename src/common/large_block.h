#pragma once
// Fresh memory is handed out by the system one small page at a time, each page paid for when
// it is first touched; on some machines (virtual ones above all) that costs more than the
// work done in it. Blocks of many megabytes are therefore asked for in large pages.
#include <cstddef>

namespace mk {

// At least `bytes` bytes (none when memory is short), in large pages from 2 MiB on where the
// system grants them; freed with std::free.
void* allocate_large_block(std::size_t bytes);

}  // namespace mk
