#pragma once
// One block of memory with the alignment the decoder asks for, freed with its owner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace rawclip {

class AlignedBuffer {
 public:
  // `size` rounded up to a multiple of `alignment`; data() is null when allocation failed.
  AlignedBuffer(std::size_t size, std::size_t alignment) {
    if (size == 0 || size > SIZE_MAX - alignment) return;
    std::size_t rounded = (size + alignment - 1) / alignment * alignment;
#ifdef _WIN32
    data_ = _aligned_malloc(rounded, alignment);
#else
    data_ = std::aligned_alloc(alignment, rounded);
#endif
    if (data_) size_ = size;
  }
  ~AlignedBuffer() {
#ifdef _WIN32
    _aligned_free(data_);
#else
    std::free(data_);
#endif
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  void* data() const { return data_; }
  unsigned char* bytes() const { return static_cast<unsigned char*>(data_); }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace rawclip
