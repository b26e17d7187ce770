#pragma once
// The shared shoot folder: a folder inside a cloud-synced folder through which this computer
// and the crew's phones exchange files. This computer writes shoot.json, the briefing pack,
// the client's places and one folder per member; each phone fills its member folder; a scan
// takes every member folder in through the member intake.
//
// Every file written here replaces its old version in one rename: the cloud client uploads a
// file as it changes, so a half-written pack or places file would reach the phones and the
// good one would be gone.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "crew/member_intake.h"
#include "crew/shoot_keys.h"
#include "crew/shoot_records.h"

namespace mk {

// A member, pack or place name as one path component: Unicode white space trimmed at both
// ends, line feeds, carriage returns, "/", ":" and backslashes turned into "-", trimmed again,
// and "." or ".." made empty. Empty means no name. Nothing else is changed. Pure.
std::string folder_safe_name(std::string_view name);

// With a key: `bytes` sealed under it, written as the target's name with ".enc" appended,
// then the target's readable variant removed (a missing one is fine), so a Locked shoot never
// leaves its plain file beside the sealed one. Without a key: `bytes` written to `target`.
// Either write goes through a temporary beside the target and a rename. Fails with the
// system's error text, or encrypt_shoot_file's sentence; a path holding NUL fails with
// "Invalid argument". Safe for concurrent use by multiple threads.
Status write_maybe_encrypted(const std::optional<ShootKey>& key, const std::filesystem::path& target, std::string_view bytes);

struct ShootFolderCreate {
  std::string folder;  // a full path
  ShootJson shoot;
  std::vector<std::pair<std::string, std::string>> members;  // [member id, name]
  std::optional<std::string> packName;
  std::optional<std::string> packBase64;
  std::vector<std::pair<std::string, std::string>> places;  // [name, GeoJSON text]
};

// Lays the folder out (shoot.json, pack, places, member folders), step by step; nothing done
// is undone when a later step fails. Answers the folder as given, or the sentence of the step
// that stopped it. Never removes a file or folder, but for a Locked shoot the readable
// variants of the pack and places it seals.
//
// Each member id has a folder of its own: the member's folder-safe name, or, where that name
// is empty or meets another member's folder when case is ignored (as exFAT, FAT and NTFS
// compare names) or a folder already there, the name with the member id ("Cat (m2)"). A
// member keeps the folder the shoot's store holds for it (crew_folders) from one create, or
// scan, to the next.
Result<std::string> shoot_folder_create(const std::optional<std::filesystem::path>& support,
                                        const ShootSecretPlaces& places, const ShootFolderCreate& args);

// The shared folder's member folder of each member id of the shoot (below "Crew"), as this
// computer made or first read it; empty when none is known. Kept in
// <support>/field-shoots/<shoot>/crew-folders.json.
std::map<std::string, std::string> crew_folders(const std::optional<std::filesystem::path>& support,
                                                const std::string& shoot_id);

struct ShootFolderScan {
  std::optional<ShootJson> shoot;        // none when shoot.json is missing or doesn't read
  std::vector<MemberReceipt> members;    // member folders taken in, in byte order of their names
  std::vector<std::string> errors;       // "{folder name}: {sentence}" for each one refused
};
nlohmann::ordered_json to_ordered_json(const ShootFolderScan& scan);

// Takes in every member folder below "Crew" that has a hello.json, with the shoot's held key
// (Locked shoots) and shoot.json's shootId as the only shoot a member folder may name. A member
// folder is its member's own when crew_folders names it for that member id; one that another
// member id owns, or whose member has another folder, is refused; a member not yet known
// keeps its first phone waiting for the user, and the folder is remembered for the member once
// a phone of theirs is taken in from it. A member folder that is a link is named and left out.
// Each receipt says the folder it was read from. Fails only with "That folder has no Crew
// folder: is it the shoot folder?".
Result<ShootFolderScan> shoot_folder_scan(const std::optional<std::filesystem::path>& support,
                                          const ShootSecretPlaces& places, const std::string& folder);

// Writes `text` as Crew/<member folder>/received.json, plain, through a temporary and a
// rename. `member_folder` is the folder a receipt was read from (MemberReceipt::folder), taken
// as it is: one name, no "/". Every step is made relative to the folder before it, never
// following a link: "Crew", the member folder and the file's name that are links are refused,
// so nothing is written outside the shared folder. `name` must be exactly "received.json" and
// the member folder must exist.
Status shoot_folder_write(const std::string& folder, const std::string& member_folder, const std::string& name,
                          const std::string& text);

}  // namespace mk
