#pragma once
// The part of a file a "Range" header asks for: the page's video and sound elements seek in a
// clip by asking for bytes from a point on, and a long clip must never be read whole for it.
#include <cstdint>
#include <string_view>

namespace mk {

struct ByteRange {
  enum class Kind {
    whole,          // no range asked, or one this answer ignores: the whole file, 200
    part,           // `length` bytes from `first`: 206 with Content-Range
    unsatisfiable,  // starts past the end: 416 with "Content-Range: bytes */<size>"
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0, length = 0;
};

// The range `header` asks of a file of `size` bytes. One range of bytes is answered ("a-b",
// "a-" or the last "-n"), an end past the file cut to its end; several ranges, other units and
// malformed headers ask for the whole file, as a server that answers no ranges would send it.
ByteRange asked_range(std::string_view header, std::uint64_t size);

}  // namespace mk
