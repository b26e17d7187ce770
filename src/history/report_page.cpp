/*
 * Builds the HTML offload report as one string, top to bottom: write_offload_report settles
 * whether the source is called a card or a folder, then hands the same growing string to a chain
 * of add_ functions, one for each section. The shared rule is held(): a copy counts as good when
 * it is verified or when its untouched copy stands in for it, and the counts, cell colours and
 * wording all follow from that. Text taken from the records goes through escape_html where it is
 * inserted, while fixed words and numbers go in as they are. Sections append directly, so the call
 * order is the page order.
 */
#include "history/report_page.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/counted.h"
#include "history/history_index.h"
#include "platform/folders.h"

namespace mk {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";  // a space, U+00B7 MIDDLE DOT, a space

// The class names here are repeated by hand in the markup the functions below write (ok, bad,
// muted, verdict, brand), so renaming one means changing both places.
constexpr std::string_view kStyle =
    "body{font:13px/1.45 -apple-system,Segoe UI,Helvetica,Arial,sans-serif;color:#1d2430;margin:28px}"
    "h1{font-size:20px;margin:0 0 4px}"
    "h2{font-size:15px;margin:18px 0 6px}"
    "table{border-collapse:collapse;width:100%}"
    "td,th{border-bottom:1px solid #d9dde3;padding:3px 6px;text-align:left;vertical-align:top}"
    "th{font-weight:600}"
    "code{font:12px ui-monospace,Menlo,Consolas,monospace;word-break:break-all}"
    ".ok{color:#1b6b3a}"
    ".bad{color:#b3261e}"
    ".muted{color:#5d6675}"
    ".verdict{padding:8px 12px;border-radius:6px;border:1px solid #d9dde3;margin:10px 0}"
    ".brand{display:flex;align-items:center;gap:14px;margin:0 0 16px}"
    ".brand img{max-height:56px;max-width:240px;object-fit:contain}"
    ".brand span{font-size:16px;font-weight:600}";

// The base64 length of the largest logo: 204,800 bytes make 68,267 groups of three, the last one
// short by a byte, and 68,267 * 4 = 273,068 characters. A payload of that length without padding
// would decode to 204,801 bytes, which is why the decoded size has its own limit as well.
constexpr std::size_t kMaxLogoPayload = 273068;
constexpr std::size_t kMaxLogoBytes = 204800;

// Tells whether the character starting at s[i] is white space and puts its length in bytes into
// len. i must be below s.size(). On a false answer len is 1 whatever the character's real length,
// so it is meaningful only after true.
bool is_unicode_space(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  // The white space characters beyond ASCII, by their UTF-8 forms.
  static constexpr std::array<std::string_view, 19> kSpaces = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // starts_with compares against what is left of s, so a sequence cut off at the end of the text
  // simply doesn't match and nothing past the end is read.
  for (std::string_view sp : kSpaces)
    if (s.substr(i).starts_with(sp)) {
      len = sp.size();
      return true;
    }
  return false;
}

// Drops white space from both ends by whole UTF-8 characters, leaving what is inside alone. A text
// of nothing but spaces ends with b equal to e and gives an empty string, which add_brand takes as
// no company name.
std::string trim_unicode(std::string_view s) {
  std::size_t len = 0;
  std::size_t b = 0;
  while (b < s.size() && is_unicode_space(s, b, len)) b += len;
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last character.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The space found must reach exactly to e. With a space followed by a stray 0x80 byte, the
    // step back lands on the space, but its length of 1 ends one byte short of e, so trimming
    // stops and the stray byte stays.
    if (!is_unicode_space(s, start, len) || start + len != e) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

// A copy Mavikord wrote into after the offload whose untouched copy beside it was read back and
// is the card's file: the drive holds the card's file there, so the report counts it as held,
// the same way the row's verdict does, and never calls it failed.
bool held_by_untouched_copy(const DestState& s) {
  return s.state == DestStateKind::failed && s.kind == Kind::writtenIntoSinceCopied;
}

// The one test of a good copy: the per-file count and the colours of the files table both use it,
// so a change here moves them together.
bool held(const DestState& s) { return s.is_verified() || held_by_untouched_copy(s); }

// True when no copy fails held(); a file with an empty dests list therefore counts as verified.
bool verified_everywhere(const FileResult& f) {
  for (const DestState& s : f.dests)
    if (!held(s)) return false;
  return true;
}

// The files held by untouched copies on some drive, in the outcome's order.
std::vector<std::string> files_held_by_untouched_copies(const Outcome& outcome) {
  std::vector<std::string> out;
  // any_of lists a file once, however many drives hold it by an untouched copy.
  for (const FileResult& f : outcome.files)
    if (std::any_of(f.dests.begin(), f.dests.end(), held_by_untouched_copy)) out.push_back(f.rel);
  return out;
}

// Up to three names, then how many more.
std::string some_names(const std::vector<std::string>& names) {
  // Five names a to e give "a, b, c and 2 more". The result is plain text, and the caller escapes
  // it after joining.
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > 3) out += fmt::format(" and {} more", names.size() - 3);
  return out;
}

// What a verdict that counts untouched copies says of them.
std::string held_files_sentence(const Outcome& outcome, std::string_view kind) {
  const std::vector<std::string> names = files_held_by_untouched_copies(outcome);
  if (names.empty()) return {};
  // The sentence begins with a space because it is appended straight after another one, and it is
  // empty when there is nothing to tell. Each conditional picks singular or plural from the same
  // count, so the arguments must stay in step with the placeholders: one file gives "the untouched
  // copy it kept beside it ... was read back and matches".
  return fmt::format(
      " Mavikord wrote keywords, positions or credits into {} after offloading {} ({}): for {}, the untouched "
      "cop{} it kept beside {} (the name with \"_original\" after it) {} read back and {} the {}.",
      counted(names.size(), "file"), names.size() == 1 ? "it" : "them", escape_html(some_names(names)),
      names.size() == 1 ? "it" : "them", names.size() == 1 ? "y" : "ies", names.size() == 1 ? "it" : "them",
      names.size() == 1 ? "was" : "were", names.size() == 1 ? "matches" : "match", kind);
}

}  // namespace

std::string dest_state_text(const DestState& s) {
  // Has to come before the switch: such a copy's state is failed too, and the switch would report
  // it as a failure. The text returned is not escaped, since the reason is passed on as it stands.
  if (held_by_untouched_copy(s)) return "held by its untouched copy: " + s.reason;
  switch (s.state) {
    case DestStateKind::verified: return s.existing ? "verified (already there)" : "verified";
    case DestStateKind::failed: return "failed: " + s.reason;
    case DestStateKind::pending: return "not copied";
  }
  // Reached only by a state value that matches none of the cases above, which then reads as not
  // copied.
  return "not copied";
}

// Goes through the text once, so the ampersands it writes are not escaped again: "<" becomes
// "&lt;" and not "&amp;lt;". Single quotes pass unchanged, so an attribute holding escaped text
// must be put in double quotes, as add_brand does.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> usable_logo(std::string_view logo) {
  // Only a copy of the beginning is lowercased, because case carries meaning in base64 and the
  // payload must stay as given. The longest prefix has 23 characters, so 40 are enough.
  std::string head(logo.substr(0, 40));
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t prefix = 0;
  for (std::string_view p : {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/jpg;base64,"})
    if (std::string_view(head).starts_with(p)) prefix = p.size();
  if (prefix == 0) return std::nullopt;
  std::string_view payload = logo.substr(prefix);
  // The length is checked before decoding, so an oversized logo is turned away without the work of
  // decoding it. Whole base64 with its padding comes in groups of four characters.
  if (payload.empty() || payload.size() > kMaxLogoPayload || payload.size() % 4 != 0) return std::nullopt;
  auto bytes = base64_decode(payload);
  if (!bytes || bytes->size() > kMaxLogoBytes) return std::nullopt;
  // The decoded bytes settle whether this is a picture, but they are not compared with the type
  // the prefix names: JPEG bytes under an image/png prefix are accepted.
  const bool png = bytes->size() >= 8 && bytes->starts_with("\x89PNG\r\n\x1A\n");
  const bool jpeg = bytes->size() >= 3 && bytes->starts_with("\xFF\xD8\xFF");
  if (!png && !jpeg) return std::nullopt;
  return std::string(logo);
}

namespace {

// Whether the report speaks of a card or of a folder.
struct SourceWords {
  bool card;
  std::string_view kind, Kind;
};

// The company's logo and name, when branding gives either.
void add_brand(std::string& h, const std::optional<ReportBranding>& branding) {
  if (!branding) return;
  const std::string company = trim_unicode(branding->company);
  const std::optional<std::string> logo = branding->logo ? usable_logo(*branding->logo) : std::nullopt;
  // A logo that usable_logo turns down and a company name of spaces alone both count as absent
  // here, so the page doesn't get an empty brand block.
  if (!logo && company.empty()) return;
  h += "<div class=\"brand\">";
  if (logo)
    h += fmt::format("<img src=\"{}\" alt=\"{}\">", escape_html(*logo),
                     company.empty() ? std::string("Company logo") : escape_html(company + " logo"));
  if (!company.empty()) h += fmt::format("<span>{}</span>", escape_html(company));
  h += "</div>";
}

// The title and the lines saying what was copied, when, where and how it was checked.
void add_heading(std::string& h, const HistoryRow& row, const Outcome& outcome, const SourceWords& w,
                 std::string_view host) {
  // Adds each file's size once, however many drives it was copied to.
  std::uint64_t total = 0;
  for (const FileResult& f : outcome.files) total += f.size;
  h += fmt::format("<h1>Offload report: {}</h1>", escape_html(row.rollPath));
  // Counted and sized as the Offload screen says them, so the report beside it reads "1 file ·
  // 41.3 MB" where the screen does, not "1 files · 0.04 GB".
  h += fmt::format("<p class=\"muted\">{} <b>{}</b>{}{}{}{}{}started {}{}finished {}{}{}{}checksum {}{}{}</p>",
                   w.Kind, escape_html(row.volumeName), kDot, counted(outcome.files.size(), "file"), kDot,
                   size_text(total), kDot, escape_html(outcome.started), kDot,
                   escape_html(outcome.finished), kDot, escape_html(host), kDot, algorithm_text(outcome.algorithm), kDot,
                   outcome.fullVerify ? fmt::format("{} re-read after copying", w.kind) : fmt::format("{} not re-read", w.kind));
  h += fmt::format("<p class=\"muted\">{} fingerprint <code>{}</code>{}</p>", w.Kind, escape_html(row.fingerprint),
                   row.volumeSerial ? fmt::format("{}volume {}", kDot, escape_html(*row.volumeSerial)) : std::string());
}

// The verdict, then how many files were verified on every drive.
void add_verdict(std::string& h, const HistoryRow& row, const Outcome& outcome, const SourceWords& w) {
  // Unread warnings alone are enough to withhold the good verdict. A row marked safe with two
  // warnings and no acknowledgement gets "Not safe to format" with the single line "2 warnings to
  // read (below)."; once acknowledged it gets the good verdict, and the warnings are still listed
  // further down.
  const bool not_safe = !row.safe || (!outcome.warnings.empty() && !row.acknowledged);
  if (not_safe) {
    h += "<div class=\"verdict bad\"><b>Not safe to format.</b><ul>";
    for (const std::string& reason : row.notSafeBecause) h += fmt::format("<li>{}</li>", escape_html(reason));
    if (const std::size_t n = outcome.warnings.size(); n > 0)
      h += fmt::format("<li>{} warning{} to read (below).</li>", n, n == 1 ? "" : "s");
    h += "</ul></div>";
  } else if (w.card) {
    h += "<div class=\"verdict ok\"><b>Safe to format.</b> Every file was read back from each drive and matched the "
         "card, on separate physical drives, with an ASC MHL record on each." +
         held_files_sentence(outcome, "card") + "</div>";
  } else {
    // The folder's verdict makes no claim about separate physical drives or about formatting, both
    // of which the card's verdict does.
    h += "<div class=\"verdict ok\"><b>Verified on every drive.</b> Every file was read back from each drive and "
         "matched the folder, with an ASC MHL record on each." +
         held_files_sentence(outcome, "folder") +
         " A copy on the drive the folder itself is on isn't a "
         "backup (see Notes). This was a folder, not a whole card, so it says nothing about formatting a card.</div>";
  }
  // by_untouched is counted only among files that passed verified_everywhere, so it can't exceed
  // verified. Of 10 files, 9 held on every drive and 2 of those by an untouched copy give "9 of 10
  // files", then "2 of them by the untouched copies".
  std::uint64_t verified = 0, by_untouched = 0;
  for (const FileResult& f : outcome.files) {
    if (!verified_everywhere(f)) continue;
    ++verified;
    by_untouched += std::any_of(f.dests.begin(), f.dests.end(), held_by_untouched_copy) ? 1 : 0;
  }
  h += fmt::format("<p><b>{} of {}</b> verified on every drive{}.</p>", verified, counted(outcome.files.size(), "file"),
                   by_untouched ? fmt::format(", {} of them by the untouched copies beside them", by_untouched) : "");
}

// One row per copy, then a warning for each copy whose read-back came from a cache.
void add_drives(std::string& h, const Outcome& outcome) {
  h += "<h2>Drives</h2><table><tr><th>Copy</th><th>Folder</th><th>Drive</th><th>Verified</th><th>ASC MHL</th></tr>";
  for (std::size_t i = 0; i < outcome.dests.size(); ++i) {
    const DestResult& d = outcome.dests[i];
    std::string drive = d.volume.network ? "network" : d.volume.device ? escape_html(*d.volume.device) : "not identified";
    std::uint64_t by_untouched = 0;
    // A file's states are matched to the drives by position, and the bounds check passes over a
    // file that has fewer states than there are drives.
    for (const FileResult& f : outcome.files) by_untouched += i < f.dests.size() && held_by_untouched_copy(f.dests[i]) ? 1 : 0;
    // The sum relies on verifiedFiles not including the files held by untouched copies: 98
    // verified and 2 held that way show as "100 (2 by untouched copies)".
    const std::string verified = by_untouched ? fmt::format("{} ({} by untouched copies)", d.verifiedFiles + by_untouched, by_untouched)
                                              : std::to_string(d.verifiedFiles);
    h += fmt::format(
        "<tr><td>{}</td><td><code>{}</code>{}</td><td>{}{}</td><td>{}</td><td>{}</td></tr>", i + 1, escape_html(d.path),
        d.stopped ? fmt::format("<br><span class=\"bad\">Stopped: {}</span>", escape_html(*d.stopped)) : std::string(),
        drive, d.volume.fsType ? fmt::format("{}{}", kDot, escape_html(*d.volume.fsType)) : std::string(), verified,
        d.mhl ? fmt::format("<code>{}</code>", escape_html(*d.mhl)) : std::string("<span class=\"bad\">none</span>"));
  }
  h += "</table>";
  // Where a drive's file system won't be read past the cache (FUSE, tmpfs) the check still ran,
  // but it can't vouch for the drive itself, and the report says so, once: an outcome that
  // already warns of it by the drive's name shows it among its warnings.
  for (std::size_t i = 0; i < outcome.dests.size(); ++i) {
    const DestResult& d = outcome.dests[i];
    if (d.cachedReadbacks == 0) continue;
    // Built only for comparison, with the same function and the drive's path, and matched against
    // the unescaped warnings; a difference of one character would make the warning appear twice.
    // The line printed below names the copy by its number instead, as the table does.
    const std::string named = cached_read_backs_sentence(d.path, d.cachedReadbacks);
    if (std::find(outcome.warnings.begin(), outcome.warnings.end(), named) != outcome.warnings.end()) continue;
    h += "<p class=\"bad\">" + cached_read_backs_sentence(fmt::format("Copy {}", i + 1), d.cachedReadbacks) + "</p>";
  }
}

// Speeds, warnings and notes, each only when there is something to say.
void add_speeds_warnings_notes(std::string& h, const HistoryRow& row, const Outcome& outcome, const SourceWords& w) {
  if (!row.speedSummary.empty()) {
    h += "<h2>Speeds</h2><ul>";
    for (const std::string& line : row.speedSummary) h += fmt::format("<li>{}</li>", escape_html(line));
    h += "</ul>";
  }

  // One heading serves three lists. Only outcome.warnings counts towards the verdict in
  // add_verdict; changed files and links are listed here without affecting that test.
  if (!outcome.warnings.empty() || !outcome.cardChanged.empty() || !outcome.links.empty()) {
    h += "<h2>Warnings</h2><ul>";
    for (const std::string& warning : outcome.warnings) h += fmt::format("<li>{}</li>", escape_html(warning));
    for (const std::string& c : outcome.cardChanged)
      h += fmt::format("<li class=\"bad\">The {} changed while it was copied: {}</li>", w.kind, escape_html(c));
    for (const std::string& l : outcome.links)
      h += fmt::format("<li>Link {} {}, recorded and not copied: <code>{}</code></li>", w.card ? "on the" : "in the", w.kind,
                       escape_html(l));
    h += "</ul>";
  }

  if (!outcome.notes.empty()) {
    h += "<h2>Notes</h2><ul class=\"muted\">";
    for (const std::string& n : outcome.notes) h += fmt::format("<li>{}</li>", escape_html(n));
    h += "</ul>";
  }
}

// The camera that filled the card, right under the card's own identity.
void add_camera(std::string& h, const ReportClips* clips) {
  if (!clips || clips->camera.empty()) return;
  h += fmt::format("<p class=\"muted\">Camera {}</p>", escape_html(clips->camera));
}

// What the camera recorded of each clip, where it said anything.
void add_clips(std::string& h, const ReportClips* clips) {
  if (!clips || clips->clips.empty()) return;
  h += "<h2>Clips</h2><table><tr><th>Clip</th><th>Timecode</th><th>Duration</th><th>Codec</th><th>Reel</th></tr>";
  for (const ReportClip& c : clips->clips)
    h += fmt::format("<tr><td><code>{}</code></td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>", escape_html(c.rel),
                     escape_html(c.timecode), escape_html(c.duration), escape_html(c.codec), escape_html(c.reel));
  h += "</table>";
}

// Every file with its checksum and its state on each copy.
void add_files(std::string& h, const Outcome& outcome, const SourceWords& w) {
  h += fmt::format("<h2>Files</h2><table><tr><th>File (in the {} and in the roll)</th><th>Size</th><th>Checksum</th><th>{} re-read</th>",
                   w.kind, w.Kind);
  // The header gets one column per drive, while each row below writes one cell per state of its
  // file, so the two line up when a file has a state for each drive in the same order.
  for (std::size_t i = 1; i <= outcome.dests.size(); ++i) h += fmt::format("<th>Copy {}</th>", i);
  h += "</tr>";
  for (const FileResult& f : outcome.files) {
    h += fmt::format("<tr><td><code>{}</code></td><td>{}</td><td><code>{}</code></td><td>{}</td>", escape_html(f.rel),
                     f.size, f.sourceHash ? escape_html(*f.sourceHash) : std::string(),
                     f.sourceVerified ? "yes" : "<span class=\"bad\">no</span>");
    for (const DestState& s : f.dests)
      h += fmt::format("<td class=\"{}\">{}</td>", held(s) ? "ok" : "bad", escape_html(dest_state_text(s)));
    h += "</tr>";
  }
  h += "</table>";
}

}  // namespace

std::string write_offload_report(const HistoryRow& row, const Outcome& outcome,
                                 const std::optional<ReportBranding>& branding, std::string_view host,
                                 std::optional<bool> whole_volume, const ReportClips* clips) {
  // Tests whether a value was recorded, not what it is: a recorded false means a folder and the
  // path isn't consulted.
  const bool card = whole_volume ? *whole_volume : is_whole_volume_source(row.source);
  const SourceWords words{card, card ? "card" : "folder", card ? "Card" : "Folder"};

  std::string h;
  // Only an estimate to spare reallocations, 304,096 bytes for 1,000 files; a longer page still
  // grows as needed.
  h.reserve(4096 + outcome.files.size() * 300);
  h += "<!doctype html><html><head><meta charset=\"utf-8\"><title>Offload report</title><style>";
  h += kStyle;
  h += "</style></head><body>";
  // The order matters to the wording too: the verdict points to warnings "below" and to the Notes,
  // so both have to come after it.
  add_brand(h, branding);
  add_heading(h, row, outcome, words, host);
  add_camera(h, clips);
  add_verdict(h, row, outcome, words);
  add_drives(h, outcome);
  add_speeds_warnings_notes(h, row, outcome, words);
  add_clips(h, clips);
  add_files(h, outcome, words);
  h += fmt::format(
      "<p class=\"muted\">Made by Mavikord from the offload's own record ({}). Files keep their names; only "
      "the roll folder is named. Offload id {}.</p></body></html>",
      escape_html(row.source), escape_html(row.id));
  return h;
}

// Passes neither whole_volume nor clips, so the source path decides between card and folder, and
// the page has no camera line or Clips table.
std::string write_offload_report(const HistoryRow& row, const Outcome& outcome,
                                 const std::optional<ReportBranding>& branding) {
  return write_offload_report(row, outcome, branding, computer_name());
}

}  // namespace mk
