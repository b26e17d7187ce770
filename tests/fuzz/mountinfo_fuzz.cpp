// libFuzzer entry for the mount table reader: any bytes as a mount point (and, reversed, as
// the folder mounted there), written into a mountinfo line as the kernel writes it between two
// other drives' lines. A crash, a line lost or split, or a mount point that doesn't read back
// as itself is a fault: it aborts. A mount point read wrong gives a drive another's facts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/volumes.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// As the kernel's mountinfo writes a name: a blank, tab, newline and backslash as \ooo, every
// other byte as it is.
std::string kernel_escaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto u = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + ((u >> 6) & 7));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int fuzz_mountinfo(const std::uint8_t* data, std::size_t size) {
  std::string mount(reinterpret_cast<const char*>(data), size);
  (void)parse_mountinfo(mount);  // any bytes as a whole table
  std::erase(mount, '\0');       // no path holds one
  mount.insert(0, "/");
  const std::string root(mount.rbegin(), mount.rend() - 1);
  const std::string text = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                           "30 21 7:3 /" + kernel_escaped(root) + " " + kernel_escaped(mount) +
                           " ro,nosuid shared:7 master:2 - exfat /dev/loop3 ro,fmask=0022\n"
                           "31 21 7:4 / /media/u/OTHER rw - ext4 /dev/loop4 rw\n";
  const auto m = parse_mountinfo(text);
  require(m.size() == 3);
  require(m[1].mount == mount);
  require(m[1].root == "/" + root);
  require(m[1].read_only && m[1].source == "/dev/loop3" && m[1].fs_type == "exfat" && m[1].major == 7 && m[1].minor == 3);
  require(m[2].mount == "/media/u/OTHER" && !m[2].read_only && m[0].mount == "/");
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_mountinfo(data, size); }
#endif
