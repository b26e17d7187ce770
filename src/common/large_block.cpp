#include "common/large_block.h"

#include <sys/mman.h>

#include <cstdlib>

namespace mk {

void* allocate_large_block(std::size_t bytes) {
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  if (bytes < kLargePage) return std::malloc(bytes ? bytes : 1);
  const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* p = std::aligned_alloc(kLargePage, rounded);
#ifdef MADV_HUGEPAGE
  // Only advice: where the system has no large pages to give, small ones are used.
  if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

}  // namespace mk
