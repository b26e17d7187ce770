#pragma once
// The shoot id rule: every id that names a file, a folder or a keychain entry passes it first.
#include <string_view>

namespace mk {

// 1 to 64 characters, each an ASCII letter, an ASCII digit, "-" or "_".
bool valid_shoot_id(std::string_view id);

inline constexpr const char* kBadShootId = "Bad shoot id.";

}  // namespace mk
