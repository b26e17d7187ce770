/*
 * Turns lists of tag edits into exiftool arguments and runs them as one job per item that has
 * something to write. from_json reads the requests; write_tags then checks the tag names, because
 * each becomes part of a command-line option, and, when asked to keep existing values, reads which
 * tags the files already hold. tag_write_args builds each item's arguments from that table, and
 * run_exiftool_per_file carries out the jobs. The table is keyed by path with forward slashes, so
 * filling it and looking it up both go through slashed.
 */
#include "metadata/tag_writes.h"

#include <algorithm>
#include <iterator>

#include "common/path_checks.h"
#include "metadata/metadata_write.h"
#include "metadata/per_file_runs.h"
#include "platform/file_reads.h"

namespace mk {

namespace {

// Throws the JSON library's own type error, so callers can catch a malformed request just as they
// catch a failed conversion. Because it never returns, from_json can use its two pointers after
// the branches without a null check.
[[noreturn]] void refuse(const nlohmann::json& j, const std::string& why) {
  throw nlohmann::json::type_error::create(302, why, &j);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Plain ranges, since std::isalnum depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// exiftool's own options (long and short forms, lower case). "-<option>=<file>" is read as the
// option, so a tag name equal to one would import tags from, or write to, any file.
constexpr std::string_view kExiftoolOptions[] = {
    "a", "duplicates", "args", "api", "b", "binary", "c", "coordformat", "charset", "common_args", "config", "csv",
    "csvdelim", "d", "dateformat", "decimal", "diff", "e", "escapehtml", "escapexml", "ec", "escapec", "echo", "efile",
    "ee", "extractembedded", "execute", "ext", "extension", "f", "forceprint", "fast", "fileorder", "fixbase", "file",
    "g", "groupheadings", "groupnames", "geotag", "globaltimeshift", "h", "htmlformat", "htmldump", "hex", "help", "i",
    "ignorehidden", "if", "j", "json", "k", "pause", "l", "long", "lang", "latin", "listitem", "list", "listw",
    "listf", "listr", "listwf", "listg", "listd", "listx", "m", "ignoreminorerrors", "n", "printconv", "nop", "o",
    "out", "overwrite_original", "overwrite_original_in_place", "p", "printformat", "password", "php", "progress",
    "preserve", "q", "quiet", "r", "recurse", "restore_original", "delete_original", "require", "s", "short", "sep",
    "sort", "struct", "scanforxmp", "srcfile", "stay_open", "t", "tab", "table", "tagsfromfile", "addtagsfromfile",
    "alltagsfromfile", "u", "unknown", "use", "userparam", "v", "verbose", "ver", "veryshort", "validate", "w",
    "textout", "tagout", "wext", "tagoutext", "wm", "writemode", "x", "exclude", "xmlformat", "z", "zip"};

// Tags of exiftool's File, System and Extra groups: they name, move, link or set the mode of
// the target, read other files (geotag), or replace whole metadata blocks.
constexpr std::string_view kPseudoTags[] = {
    "adobe", "basename", "canondr4", "canonvrd", "comment", "currentiptcdigest", "directory", "exif", "embeddedvideo",
    "error", "exifbyteorder", "exiftoolversion", "exifunicodebyteorder", "fileaccessdate", "fileattributes",
    "fileblockcount", "fileblocksize", "filecreatedate", "filedeviceid", "filedevicenumber", "filegroupid",
    "filehardlinks", "fileinodechangedate", "fileinodenumber", "filemodifydate", "filename", "filepath",
    "filepermissions", "filesequence", "filesize", "filetype", "filetypeextension", "fileuserid", "forcewrite",
    "geosync", "geotag", "geotime", "hardlink", "icc_profile", "id3size", "iptc", "imageheight", "imagewidth",
    "jpegdigest", "jpegimagelength", "jpegqualityestimate", "mimetype", "maxval", "newguid", "now", "otherimage",
    "pagecount", "previewimage", "previewpdf", "previewpng", "previewtiff", "previewwmf", "processingtime",
    "rafversion", "resourceforksize", "sphericalvideoxml", "symlink", "testname", "thumbnailimage", "trailer",
    "warning", "xresolution", "yresolution", "zoneidentifier", "mditemfscreationdate", "mditemfslabel",
    "mditemfindercomment", "mditemusertags", "xattrquarantine", "xmp", "all"};

constexpr std::string_view kFileGroups[] = {"file", "system", "extra"};

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view s) {
  return std::ranges::find(list, s) != std::end(list);
}

std::string strip_digits(std::string s, bool front) {
  if (front) {
    size_t b = 0;
    while (b < s.size() && s[b] >= '0' && s[b] <= '9') ++b;
    return s.substr(b);
  }
  while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.pop_back();
  return s;
}

// exiftool reports SourceFile with forward slashes even for a path given with backslashes, and the
// table lookup compares exact text.
std::string slashed(std::string s) {
  std::ranges::replace(s, '\\', '/');
  return s;
}

}  // namespace

void from_json(const nlohmann::json& j, TagWrite& out) {
  // Starts from an empty value, so a reused object doesn't keep its old tags in front of the new
  // ones.
  out = TagWrite{};
  const nlohmann::json* path = nullptr;
  const nlohmann::json* tags = nullptr;
  // Two shapes are taken: ["a.jpg", [["Title", "x"]]] and an object with "path" and "tags". Both
  // end as pointers into j, so the checks below serve either one.
  if (j.is_array()) {
    if (j.size() != 2) refuse(j, "invalid length " + std::to_string(j.size()) + ", expected 2 values");
    path = &j[0];
    tags = &j[1];
  } else if (j.is_object()) {
    auto p = j.find("path");
    if (p == j.end()) refuse(j, "missing field `path`");
    auto t = j.find("tags");
    if (t == j.end()) refuse(j, "missing field `tags`");
    path = &*p;
    tags = &*t;
  } else {
    refuse(j, "invalid type, expected a map");
  }
  if (!path->is_string()) refuse(*path, "invalid type for `path`, expected a string");
  if (!tags->is_array()) refuse(*tags, "invalid type for `tags`, expected a sequence");
  out.path = path->get<std::string>();
  for (const auto& pair : *tags) {
    if (!pair.is_array() || pair.size() != 2)
      refuse(pair, "invalid value for `tags`: each tag is [name, value]");
    if (!pair[0].is_string()) refuse(pair[0], "invalid type for a tag name, expected a string");
    if (!pair[1].is_string() && !pair[1].is_null())
      refuse(pair[1], "invalid type for a tag value, expected a string or null");
    TagPair t{pair[0].get<std::string>(), std::nullopt};
    // A null leaves value unset, which tag_write_args turns into a deletion; an empty string
    // remains a value and goes through clean_value instead.
    if (pair[1].is_string()) t.value = pair[1].get<std::string>();
    out.tags.push_back(std::move(t));
  }
}

Status check_tag_name(std::string_view name) {
  auto refused = [&] { return fail("Not a tag name: " + std::string(name)); };
  if (name.empty() || !is_ascii_alnum(name.front())) return refused();
  // Neither '=' nor '<' gets through, so a name can't end early and bring its own value or source
  // once it is built into "-name=value". The test above also bars a leading '-', which would turn
  // the argument into exiftool's "--TAG" exclusion.
  for (char c : name)
    if (!is_ascii_alnum(c) && c != '*' && c != '+' && c != '-' && c != ':' && c != '_') return refused();
  // The groups before the tag: none may be the file system's own.
  std::string_view rest = name;
  for (size_t colon = rest.find(':'); colon != std::string_view::npos; colon = rest.find(':')) {
    // exiftool allows a family number before a group, so digits come off both ends before the
    // comparison: "1System" becomes "system" and is refused. A group that is empty or all digits
    // is refused too.
    std::string group = strip_digits(strip_digits(lower_ascii(rest.substr(0, colon)), true), false);
    if (group.empty() || listed(kFileGroups, group)) return refused();
    rest.remove_prefix(colon + 1);
  }
  // The suffixes come off before the lists are consulted, so "FileName+" is compared as
  // "filename". "XMP:*" has nothing left after this and is refused.
  std::string tag = lower_ascii(rest);
  while (!tag.empty() && (tag.back() == '*' || tag.back() == '+' || tag.back() == '-')) tag.pop_back();
  if (tag.empty()) return refused();
  // "-echo3", "-execute2", "-if4", "-ee2": options take a number after their name.
  if (listed(kExiftoolOptions, tag) || listed(kExiftoolOptions, strip_digits(tag, false))) return refused();
  // This list is matched on the tag whatever group stood before it, so "XMP:all" is refused just
  // as "all" is.
  if (listed(kPseudoTags, tag)) return refused();
  return {};
}

Status check_tag_names(const std::vector<TagWrite>& items) {
  for (const auto& item : items)
    for (const auto& t : item.tags)
      if (auto checked = check_tag_name(t.name); !checked) return checked;
  return {};
}

std::vector<std::string> existing_tags_read_args(const std::vector<TagWrite>& items) {
  std::vector<std::string> names;
  // The '+' and '-' forms are left out because tag_write_args writes them without looking at what
  // the file holds.
  for (const auto& item : items)
    for (const auto& t : item.tags)
      if (!t.name.ends_with('+') && !t.name.ends_with('-')) names.push_back(t.name);
  // std::unique drops only neighbouring duplicates, so the names must be sorted first; a tag set
  // on many files is then asked for once.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<std::string> args{"-j"};
  for (const auto& n : names) args.push_back("-" + n);
  for (const auto& item : items) args.push_back(item.path);
  return args;
}

Result<ExistingTags> existing_tags_from_json(std::string_view out) {
  ExistingTags table;
  // Blank output means that no tags were found, not that the read failed, and gives an empty
  // table.
  if (trim_white_space(out).empty()) return table;
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("ExifTool's answer didn't read as JSON: ") + e.what());
  }
  if (!parsed.is_array()) return fail("ExifTool's answer wasn't a JSON list.");
  for (const auto& element : parsed) {
    std::string key;
    std::set<std::string> present;
    if (element.is_object()) {
      if (auto s = element.find("SourceFile"); s != element.end()) key = json_text(*s);
      // A tag with blank text counts as absent, so keeping existing values doesn't stop a real
      // value from filling it.
      for (auto it = element.begin(); it != element.end(); ++it)
        if (it.key() != "SourceFile" && !trim_white_space(json_text(it.value())).empty()) present.insert(it.key());
    }
    table[slashed(std::move(key))] = std::move(present);
  }
  return table;
}

// Without a group option, exiftool's JSON names tags without their group, so "XMP-dc:Title" has to
// be looked up as "Title". A trailing '*' comes off as well.
std::string tag_lookup_key(std::string_view name) {
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  while (!name.empty() && name.back() == '*') name.remove_suffix(1);
  return std::string(name);
}

std::vector<std::string> tag_write_args(const TagWrite& item, const std::set<std::string>* existing, bool sidecars) {
  std::vector<std::string> args;
  for (const auto& t : item.tags) {
    if (!t.value) {
      // A deletion is never skipped: a file that still holds the tag is exactly the one to clear.
      args.push_back("-" + t.name + "=");
      continue;
    }
    auto v = clean_value(*t.value);
    // Passing on a value that cleaning left empty would give "-Tag=", which is the deletion form
    // used above.
    if (!v) continue;
    bool listwise = t.name.ends_with('+') || t.name.ends_with('-');
    // Only a plain assignment gives way to a tag already there; '+' and '-' change entries in a
    // list, so they go through even when the tag exists. A null or empty set skips nothing.
    if (existing && !existing->empty() && !listwise && existing->contains(tag_lookup_key(t.name))) continue;
    args.push_back("-" + t.name + "=" + *v);
  }
  // Added only beside a real edit, because write_tags takes an empty list to mean that the file
  // needs no job. Without this option exiftool leaves an "_original" copy next to the file.
  if (!args.empty() && sidecars) args.push_back("-overwrite_original");
  return args;
}

Result<ExifRun> write_tags(const std::vector<TagWrite>& items, bool keep_existing, bool sidecars) {
  // The whole batch is checked before any file is read or written, so one refused name ends the
  // call with nothing changed.
  MK_TRY(check_tag_names(items));
  ExistingTags existing;
  if (keep_existing) {
    // A FIFO or a device is never read: its write job is refused with the sentence below.
    std::vector<TagWrite> readable;
    for (const auto& item : items)
      if (!not_a_file_refusal(item.path)) readable.push_back(item);
    if (!readable.empty()) {
      MK_ASSIGN(read, run_exiftool(existing_tags_read_args(readable), per_file_time_limit(readable.size())));
      MK_ASSIGN(table, existing_tags_from_json(read.out));
      existing = std::move(table);
    }
  }
  std::vector<ExifItem> jobs;
  for (const auto& item : items) {
    const std::set<std::string>* found = nullptr;
    // found stays null for a path without a row, and all its usable tags are then written. It
    // points into existing, which must not change while the jobs are built.
    if (auto it = existing.find(slashed(item.path)); it != existing.end()) found = &it->second;
    auto args = tag_write_args(item, found, sidecars);
    if (!args.empty()) jobs.push_back({item.path, std::move(args)});
  }
  if (jobs.empty()) {
    ExifRun nothing;
    nothing.ok = true;
    nothing.updated = static_cast<std::uint32_t>(items.size());
    nothing.out = "Nothing new to write.";
    return nothing;
  }
  // Must come before the run, which receives the jobs as this call leaves them.
  refuse_read_only_targets(jobs);
  MK_ASSIGN(run, run_exiftool_per_file(jobs));
  // Items that needed no job count as updated: 5 items, 3 jobs and 2 updated by the run give 5 - 3
  // + 2 = 4. Each item makes at most one job, so the subtraction can't wrap below zero.
  run.updated = static_cast<std::uint32_t>(items.size()) - static_cast<std::uint32_t>(jobs.size()) + run.updated;
  return run;
}

}  // namespace mk
