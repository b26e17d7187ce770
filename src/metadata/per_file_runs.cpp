/*
 * Runs one exiftool process over many files and works out for each file on its own whether it was
 * handled. Refused items and folder targets are set aside, the rest become one argument list with
 * a numbered marker for each file, and both output streams are cut at those markers. Each pair of
 * sections gives one verdict, and failure reasons are then put into clearer words, if need be
 * after a probe of the folder. Marker numbers count only the items that are run, so verdicts have
 * to be mapped back to the caller's order.
 */
#include "metadata/per_file_runs.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <unordered_map>

#include <fmt/format.h>

#include "metadata/trash_texts.h"
#include "platform/file_reads.h"
#include "platform/write_probe.h"

namespace mk {

namespace {

// section_marker writes this prefix, while marker_number and strip_section_markers look for it.
constexpr std::string_view kMarker = "@@mavikord-section@@";
constexpr const char* kNotUpdated = "ExifTool didn't update this file.";

// Lines split at line feeds; a carriage return before a line feed is part of the ending, and
// a final line feed leaves no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// One code point of UTF-8 at `i` and its length; a bad byte counts as itself (never space).
std::pair<char32_t, size_t> code_point_at(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length. For 0xC2 0xA0 that is 2, and 0x02 << 6 | 0x20 makes
  // 0xA0, a no-break space. A continuation byte in the lead place gets 0 and passes as one bad
  // byte.
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  // Also catches a sequence cut off by the end of the text, which keeps s[i + k] below in range.
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3f);
  }
  return {cp, len};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The marker's number when the trimmed line is a marker line: the marker, an optional "+",
// then only decimal digits that fit in 64 bits.
std::optional<std::uint64_t> marker_number(std::string_view line) {
  // Trimmed first, so white space around a marker doesn't hide it.
  std::string t = trim_white_space(line);
  std::string_view v = t;
  if (!v.starts_with(kMarker)) return std::nullopt;
  v.remove_prefix(kMarker.size());
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // A number too large for 64 bits ends here, and split_exiftool_sections then keeps the line as
  // ordinary text.
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

bool ends_with_xmp(std::string_view path) {
  if (path.size() < 4) return false;
  // Lower-cased on a copy, so "photo.XMP" counts as a sidecar too.
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".xmp";
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_like_absolute(std::string_view s) {
  if (s.starts_with("/") || s.starts_with("\\\\")) return true;
  return s.size() >= 3 && is_ascii_letter(s[0]) && s[1] == ':' && (s[2] == '/' || s[2] == '\\');
}

// Cuts the path off a line: "Error: File format error - /a/b.jpg" becomes "Error: File format
// error". A line without an absolute path is kept whole, and a blank remainder becomes
// kNotUpdated, so the reason is never empty.
std::string reason_from(std::string_view line) {
  std::string_view msg = line;
  auto split = split_exiftool_path_line(line);
  std::string part = split ? split->first : std::string(msg);
  std::string r = trim_white_space(part);
  return r.empty() ? kNotUpdated : r;
}

// exiftool's words for a source it can't find: the file stays unwritten without an "Error"
// line, and the reason is only this line.
constexpr std::string_view kNoSource = "does not exist for -tagsFromFile option";

// The first line of the error output that is neither a warning nor blank: exiftool's own
// reason when it names no error, such as a missing source file.
std::optional<std::string> plain_reason(const std::vector<std::string_view>& err_lines) {
  for (auto l : err_lines) {
    std::string t = trim_white_space(l);
    if (!t.empty() && !t.starts_with("Warning")) return t;
  }
  return std::nullopt;
}

}  // namespace

bool is_read_only_file(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return false;
  constexpr auto any_write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // Mode 0444 is read-only; 0644 is not, because its owner may still write.
  return (st.permissions() & any_write) == fs::perms::none;
}

void refuse_read_only_targets(std::vector<ExifItem>& items) {
  // An item that already carries a refusal keeps its own sentence and isn't looked up on disk.
  for (auto& item : items)
    if (!item.refused && is_read_only_file(item.target)) item.refused = trash_text::kFileReadOnly;
}

namespace {

bool is_creation_refusal(const std::string& reason) { return reason.find("Error creating file") != std::string::npos; }

std::string folder_of(const std::string& path) {
  std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// `folder_error`: what a probe of the file's folder answered (0: it took a file).
std::string explained_with(const std::string& reason, int folder_error) {
  if (reason.find(kNoSource) != std::string::npos) return fmt::format(fmt::runtime(trash_text::kRawGone), reason);
  if (!is_creation_refusal(reason)) return reason;
  // Drops the 7 characters of "Error: " so that the reason can stand inside a longer sentence.
  std::string said = reason.starts_with("Error: ") ? reason.substr(7) : reason;
  // The codes are errno values. With 0 or a code not listed, exiftool's words go back unchanged,
  // prefix included.
  switch (folder_error) {
    case EROFS: return fmt::format(fmt::runtime(trash_text::kExiftoolOnReadOnlyDrive), said);
    case EACCES:
    case EPERM: return fmt::format(fmt::runtime(trash_text::kExiftoolInDeniedFolder), said);
    default: return reason;
  }
}

}  // namespace

std::string explained_exiftool_reason(const std::string& reason, const std::string& path) {
  // Only a creation refusal depends on the probe's answer, so the folder is left alone for other
  // reasons.
  return explained_with(reason, is_creation_refusal(reason) ? probe_folder_write(folder_of(path)) : 0);
}

std::string trim_white_space(std::string_view text) {
  size_t b = 0;
  while (b < text.size()) {
    auto [cp, len] = code_point_at(text, b);
    if (!is_white_space(cp)) break;
    b += len;
  }
  size_t e = b;
  // Walks forward because UTF-8 is decoded from the lead byte. `e` moves past each character that
  // isn't white space: in " a b " it ends at 4, which gives "a b". For text that is all white
  // space it stays at `b`, and the result is empty.
  for (size_t i = b; i < text.size();) {
    auto [cp, len] = code_point_at(text, i);
    i += len;
    if (!is_white_space(cp)) e = i;
  }
  return std::string(text.substr(b, e - b));
}

std::string section_marker(size_t index) { return std::string(kMarker) + std::to_string(index); }

std::chrono::milliseconds per_file_time_limit(size_t items) {
  // A raw rewritten with its backup through a USB 2 reader takes seconds; half a minute per
  // file on top of the runner's own limit is out of an honest batch's reach.
  return kExiftoolTimeLimit + std::chrono::seconds(30) * static_cast<long long>(items);
}

// Markers number the positions in the list given here, so the output has to be split with the
// count of this same list. The "-execute" after each target closes its command, which keeps one
// file's options from reaching the next.
std::vector<std::string> per_file_args(const std::vector<ExifItem>& items) {
  std::vector<std::string> all;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    all.insert(all.end(), item.args.begin(), item.args.end());
    if (ends_with_xmp(item.target)) {
      bool named = false;
      for (const auto& a : item.args) named = named || a == "-o" || a == "-overwrite_original";
      // A sidecar keeps no backup: restoring one would put back an empty or stale sidecar.
      if (!named) all.push_back("-overwrite_original");
    }
    all.push_back("-echo3");
    all.push_back(section_marker(i));
    all.push_back("-echo4");
    all.push_back(section_marker(i));
    all.push_back(item.target);
    all.push_back("-execute");
  }
  return all;
}

Result<ExifRun> run_exiftool_per_file(const std::vector<ExifItem>& items) {
  return run_exiftool_per_file(items, per_file_time_limit(items.size()));
}

Result<ExifRun> run_exiftool_per_file(const std::vector<ExifItem>& items, std::chrono::milliseconds time_limit) {
  // Given a folder, exiftool writes every photo inside it and counts them as updated.
  std::vector<std::optional<FileFailure>> verdicts(items.size());
  std::vector<ExifItem> runnable;
  // from[k] is the original position of runnable[k]. With item 1 of three refused it holds 0 and
  // 2, so marker 1 speaks for item 2.
  std::vector<size_t> from;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].refused) verdicts[i] = FileFailure{items[i].target, *items[i].refused};
    else if (auto no_file = not_a_file_refusal(items[i].target)) verdicts[i] = FileFailure{items[i].target, *no_file};
    else {
      runnable.push_back(items[i]);
      from.push_back(i);
    }
  }
  ExifRun run;
  run.ok = true;
  if (!runnable.empty()) {
    MK_ASSIGN(done, run_exiftool(per_file_args(runnable), time_limit));
    run = std::move(done);
    // Both streams are split before the markers are stripped below, since the cuts depend on them.
    auto out = split_exiftool_sections(run.out, runnable.size());
    auto err = split_exiftool_sections(run.err, runnable.size());
    for (size_t k = 0; k < runnable.size(); ++k) verdicts[from[k]] = exiftool_summary_message(out, err, k, runnable[k].target);
    run.out = strip_section_markers(run.out);
    run.err = strip_section_markers(run.err);
  }
  // The verdicts replace the list that came with the run, which puts failures in item order and
  // includes items that were never run.
  run.failed.clear();
  // One probe per folder: a locked card fails every file of a batch the same way.
  std::unordered_map<std::string, int> probed;
  for (auto& v : verdicts) {
    if (!v) continue;
    int folder_error = 0;
    if (is_creation_refusal(v->message)) {
      std::string folder = folder_of(v->path);
      auto it = probed.find(folder);
      if (it == probed.end()) it = probed.emplace(folder, probe_folder_write(folder)).first;
      folder_error = it->second;
    }
    v->message = explained_with(v->message, folder_error);
    run.failed.push_back(std::move(*v));
  }
  // Judged from the verdicts alone, so one refused item makes this false even if exiftool handled
  // all the others.
  run.ok = run.failed.empty();
  return run;
}

// Lines "a", marker 0, "b", marker 1 with `n` 2 give the sections "a\n" and "b\n". A section whose
// marker never came stays empty.
std::vector<std::string> split_exiftool_sections(std::string_view text, size_t n) {
  std::vector<std::string> sections(n);
  std::string running;
  for (auto line : lines_of(text)) {
    if (auto k = marker_number(line)) {
      if (*k < n) sections[static_cast<size_t>(*k)] = std::move(running);
      // Drops the text before a marker out of range, and gives the moved-from string a known state
      // again.
      running.clear();
      continue;
    }
    running.append(line);
    running.push_back('\n');
  }
  return sections;
}

std::string strip_section_markers(std::string_view text) {
  std::string out;
  bool first = true;
  for (auto line : lines_of(text)) {
    // The prefix alone decides here; no valid number has to follow it.
    if (trim_white_space(line).starts_with(kMarker)) continue;
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  }
  return out;
}

// The order of the tests sets the verdict: error lines come first, then the summary's count of
// files not updated, then other hard errors, and only then the signs of success. When none of them
// applies, the file counts as failed.
std::optional<FileFailure> exiftool_summary_message(const std::vector<std::string>& out_sections,
                                                    const std::vector<std::string>& err_sections, size_t index,
                                                    const std::string& path) {
  // A local copy that the views in err_lines point into, so it must stay unchanged until the
  // return; the failure messages are strings of their own.
  std::string err = index < err_sections.size() ? trim_white_space(err_sections[index]) : std::string();
  std::string_view out = index < out_sections.size() ? std::string_view(out_sections[index]) : std::string_view();
  std::vector<std::string_view> err_lines;
  for (size_t start = 0;;) {
    size_t end = err.find('\n', start);
    // Runs at least once, so empty error text gives one empty line, which plain_reason skips.
    err_lines.push_back(std::string_view(err).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto failure = [&](std::string message) { return FileFailure{path, std::move(message)}; };
  auto first_hard = [&]() -> std::optional<std::string_view> {
    for (auto l : err_lines)
      if (exiftool_hard_error(l)) return l;
    return std::nullopt;
  };

  for (auto l : err_lines)
    if (l.starts_with("Error")) return failure(reason_from(l));
  if (out.find("weren't updated due to errors") != std::string_view::npos) {
    if (auto l = first_hard()) return failure(reason_from(*l));
    return failure(plain_reason(err_lines).value_or(kNotUpdated));
  }
  // Comes before the update count, so a hard error fails the file even when exiftool counted it as
  // updated.
  if (auto l = first_hard()) return failure(reason_from(*l));
  if (exiftool_update_count(out) > 0) return std::nullopt;
  // A file that exiftool left as it was counts as handled.
  if (out.find("unchanged") != std::string_view::npos) return std::nullopt;
  return failure(plain_reason(err_lines).value_or(kNotUpdated));
}

std::optional<std::pair<std::string, std::string>> split_exiftool_path_line(std::string_view line) {
  // Goes on past separators inside the message: "Error: a - b - /x/y.jpg" splits at the second
  // one, into "Error: a - b" and "/x/y.jpg".
  for (size_t at = line.find(" - "); at != std::string_view::npos; at = line.find(" - ", at + 1)) {
    std::string_view rest = line.substr(at + 3);
    if (starts_like_absolute(rest)) return std::pair(std::string(line.substr(0, at)), std::string(rest));
  }
  return std::nullopt;
}

}  // namespace mk
