#pragma once
// The user's folders as this program uses them on Linux (XDG base directories).
#include <filesystem>
#include <optional>

namespace mk {

inline constexpr const char* kAppIdentifier = "com.querbalt.mavikord";

// $HOME, or the password database's home folder; none when neither is known.
std::optional<std::filesystem::path> home_dir();
// $XDG_DATA_HOME (absolute) or ~/.local/share.
std::optional<std::filesystem::path> user_data_home();
// $XDG_CACHE_HOME (absolute) or ~/.cache.
std::optional<std::filesystem::path> user_cache_home();
// XDG_PICTURES_DIR of ~/.config/user-dirs.dirs, else ~/Pictures.
std::optional<std::filesystem::path> pictures_dir();

// The app data folder: user_data_home()/com.querbalt.mavikord. Not created here.
std::optional<std::filesystem::path> app_data_dir();
// The local app data folder: user_cache_home()/com.querbalt.mavikord. Not created here.
std::optional<std::filesystem::path> local_data_dir();

// The support folder: MAVIKORD_SUPPORT_DIR when set and not empty, used unchanged; else
// user_data_home()/Mavikord; none when neither is known. Not created here.
std::optional<std::filesystem::path> support_dir();

// The program's resource folder: MAVIKORD_RESOURCE_DIR, else "resources" beside the program,
// else the source tree's when run from a build folder. None when none exists.
std::optional<std::filesystem::path> resource_dir();

// The name of this computer (the host name).
std::string computer_name();

}  // namespace mk
