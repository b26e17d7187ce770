/*
 * Runs ExifTool as a child program and turns what it prints into an ExifRun. run_exiftool checks
 * the arguments, writes them to an argument file, finds the program, waits for it under the time
 * limit, then decodes both outputs, folds the minor warnings and adds up the reported counts. It
 * does not call the helpers for batches and "%" codes, so paths that need them must be prepared
 * before they go into the arguments. No state is kept between calls; parallel runs meet only in
 * the temporary folder, where exclusive creation keeps their argument files apart.
 */
#include "tools/exiftool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "platform/file_reads.h"
#include "platform/folders.h"
#include "common/text.h"
#include "platform/process.h"
#include "platform/sys_error.h"

namespace mk {

// Each path lands in exactly one of the two lists, and both lists keep the order of the input.
HandedPaths regular_files_for_exiftool(const std::vector<std::string>& paths) {
  HandedPaths out;
  for (const std::string& p : paths) {
    if (auto refused = not_a_file_refusal(p)) out.refused.push_back(FileFailure{p, std::move(*refused)});
    else out.paths.push_back(p);
  }
  return out;
}

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotFound = "ExifTool wasn't found. Reinstall Mavikord.";

// The set is spelled out because std::isspace depends on the locale; the parameter is unsigned so
// bytes from 0x80 up don't turn negative.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// exiftool drops leading white space and "#" lines, and eats blanks around the "=" of
// "-Tag = value"; such arguments must go in its C-string form to arrive as given.
bool argfile_would_change(std::string_view a) {
  // front() below needs at least one character.
  if (a.empty()) return false;
  if (is_space(static_cast<unsigned char>(a.front())) || a.front() == '#') return true;
  if (a.front() != '-') return false;
  // Steps over the option's name. In "-Artist = Bob" it stops at index 7, the blank, and the
  // answer is true; in "-Artist= Bob" it stops at the "=", and the blank after that decides;
  // "-Artist=Bob" goes out as it is.
  size_t i = 1;
  while (i < a.size() && (is_word(a[i]) || a[i] == '-' || a[i] == ':')) ++i;
  if (i == 1) return false;
  if (i < a.size() && a[i] == '#') ++i;
  // A blank right after the name is enough, with no look for a "=" behind it: the C-string form
  // gives exiftool the same text, so using it too often changes nothing.
  if (i < a.size() && is_space(static_cast<unsigned char>(a[i]))) return true;
  // Steps over the first character of "-=", "+=" or "<=", so that "-Keywords+= x" is caught as
  // well.
  if (i < a.size() && (a[i] == '-' || a[i] == '+' || a[i] == '<')) ++i;
  return i + 1 < a.size() && a[i] == '=' && a[i + 1] == ' ';
}

// exiftool reads backslash escapes in this form, so each backslash is doubled; otherwise the "\n"
// in "C:\new" would arrive as a line feed.
std::string cstr_form(std::string_view a) {
  std::string out = "#[CSTR]";
  for (char c : a) {
    if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return out;
}

// Only a starting number for file names, so a clock set before 1970 can simply count as 0.
std::int64_t now_ns() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
  return ns < 0 ? 0 : ns;
}

// Writes the argument file under a name no other run has taken; 0600 so no other user reads
// the paths and values in it.
Result<fs::path> write_argfile(const std::string& text) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::int64_t ns = now_ns();
  // Threads of one process share the pid and may read the same time. O_EXCL lets only one of them
  // create a name; the other gets EEXIST and tries the next number.
  for (int attempt = 0; attempt < 1000; ++attempt, ++ns) {
    fs::path p = dir / fmt::format("mavikord-{}-{}.args", ::getpid(), ns);
    // A private scratch file in the temporary folder, never a document: it needs 0600, not the atomic writer.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(last_os_error());
    }
    size_t done = 0;
    // write may take fewer bytes than offered or be interrupted by a signal, so the loop goes on
    // from `done` until the whole text is out.
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The error text is taken first, because close and unlink may overwrite errno.
        std::string e = last_os_error();
        ::close(fd);
        ::unlink(p.c_str());
        return fail(e);
      }
      done += static_cast<size_t>(n);
    }
    // close can be the first call to report a failed write, so its result counts too and the
    // incomplete file is removed.
    if (::close(fd) != 0) {
      std::string e = last_os_error();
      ::unlink(p.c_str());
      return fail(e);
    }
    return p;
  }
  return fail(os_error_text(EEXIST));
}

// Removes the argument file when the scope ends. The error_code form of remove keeps the
// destructor from throwing if the file is already gone or can't be deleted.
struct ArgfileGuard {
  fs::path path;
  ~ArgfileGuard() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// Both tests are needed: a folder one may enter also passes X_OK.
bool is_runnable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FileFailure& f) {
  j = nlohmann::ordered_json{{"path", f.path}, {"message", f.message}};
}
// Goes through the text of the ordered form, so the keys are written down in one place and both
// JSON types hold the same ones.
void to_json(nlohmann::json& j, const FileFailure& f) {
  nlohmann::ordered_json o;
  to_json(o, f);
  j = nlohmann::json::parse(o.dump());
}

void to_json(nlohmann::ordered_json& j, const ExifRun& r) {
  nlohmann::ordered_json failed = nlohmann::ordered_json::array();
  for (const auto& f : r.failed) failed.push_back(f);
  j = nlohmann::ordered_json{{"ok", r.ok}, {"updated", r.updated}, {"stdout", r.out}, {"stderr", r.err}, {"failed", failed}};
}
void to_json(nlohmann::json& j, const ExifRun& r) {
  nlohmann::ordered_json o;
  to_json(o, r);
  j = nlohmann::json::parse(o.dump());
}

Result<fs::path> locate_exiftool() {
  if (auto dir = resource_dir()) {
    fs::path p = *dir / "exiftool" / "exiftool";
    if (is_runnable_file(p)) return p;
  }
  if (auto p = find_program("exiftool")) return *p;
  return fail(kNotFound);
}

// The line feed is the only separator, so an argument holding one would be read as two;
// run_exiftool refuses such arguments before it comes here.
std::string exiftool_argfile_text(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) {
    text += argfile_would_change(a) ? cstr_form(a) : a;
    text.push_back('\n');
  }
  // An empty list still gives one line, a blank one.
  if (args.empty()) text = "\n";
  return text;
}

Result<ExifRun> run_exiftool(const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  for (const auto& a : args)
    if (a.find('\n') != std::string::npos || a.find('\r') != std::string::npos)
      return fail("An argument contained a line break.");
  for (const auto& a : args)
    if (a.empty()) return fail("An argument was empty.");

  // The guard must follow straight after the file is written: from there on, a missing program, a
  // failed start, a timeout and a normal end all leave through its destructor.
  MK_ASSIGN(argfile, write_argfile(exiftool_argfile_text(args)));
  ArgfileGuard guard{argfile};

  MK_ASSIGN(program, locate_exiftool());

  ProcessOptions po;
  po.time_limit = time_limit;
  // What follows -common_args applies to every command of the run, so file names are read as UTF-8
  // even when the arguments contain several commands split by -execute.
  auto run = run_process({program.string(), "-@", argfile.string(), "-common_args", "-charset", "filename=utf8"}, po);
  if (!run) return fail("Couldn't start ExifTool: " + run.error().why);
  if (run->timed_out) {
    // Rounded up and at least 1, so the sentence never says 0 seconds: 1500 ms reads as 2 seconds,
    // 300 ms as 1 second.
    auto secs = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(time_limit).count());
    return fail(fmt::format("ExifTool didn't finish within {} second{} and was stopped.", secs, secs == 1 ? "" : "s"));
  }

  ExifRun r;
  r.out = lossy_utf8(run->out);
  std::string err = lossy_utf8(run->err);
  r.err = fold_exiftool_warnings(err);
  // The summary line quotes a minor warning; only the kept lines can hold a hard error.
  r.ok = run->exit_code == 0 && run->term_signal == 0 && !exiftool_hard_error(exiftool_kept_lines(err));
  // Counted from standard output alone; the error output plays no part.
  r.updated = exiftool_update_count(r.out);
  return r;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the code exiftool reads at `at` (a "%"): "%" [-+] digits [. or :] digits
// [one of `modifiers`] then one of `codes`; 0 when none starts there.
size_t code_at(std::string_view s, size_t at, bool colon, std::string_view modifiers, std::string_view codes) {
  size_t i = at + 1;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i < s.size() && (s[i] == '.' || (colon && s[i] == ':'))) ++i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i < s.size() && modifiers.find(s[i]) != std::string_view::npos) ++i;
  if (i < s.size() && codes.find(s[i]) != std::string_view::npos) return i + 1 - at;
  return 0;
}

// The file-name codes: directory, name, extension, tag, group, suggested extension, original.
size_t name_code_at(std::string_view s, size_t at) { return code_at(s, at, true, "lu", "dDfFeEtgso"); }
// The copy-number codes, read after the name codes in the names exiftool writes to.
size_t copy_code_at(std::string_view s, size_t at) { return code_at(s, at, false, "lun", "cC"); }

// The file's name with more characters skipped than any name has: nothing.
constexpr std::string_view kEmptyCode = "%.9999f";

}  // namespace

std::string exiftool_path_arg(std::string_view path) {
  bool has_code = false;
  // One code anywhere is enough to have every "%" of the path rewritten below.
  for (size_t at = path.find('%'); at != std::string_view::npos && !has_code; at = path.find('%', at + 1))
    has_code = name_code_at(path, at) > 0;
  if (!has_code) return std::string(path);
  std::string out;
  for (char c : path) {
    out.push_back(c);
    // "100%d" becomes "100%%.9999fd". The first "%" is now followed by another "%" and so starts
    // no code, the inserted code expands to nothing, and the "d" is left as plain text.
    if (c == '%') out += kEmptyCode;
  }
  return out;
}

// Stops at the first copy-number code and quotes it: in "a%.3nc" the code starts at offset 1, has
// length 5, and is shown as "%.3nc".
std::optional<std::string> exiftool_output_path_refusal(std::string_view path) {
  for (size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1))
    if (size_t n = copy_code_at(path, at))
      return fmt::format("ExifTool would read \"{}\" in this path as a copy number and write elsewhere: {}",
                         path.substr(at, n), path);
  return std::nullopt;
}

// A plain, case-sensitive search, which makes a run count as failed even when exiftool's exit code
// is 0.
bool exiftool_hard_error(std::string_view text) {
  return text.find("doesn't exist or isn't writable") != std::string_view::npos ||
         text.find("is not defined") != std::string_view::npos;
}

// Takes the text line by line: "    2 image files updated" is trimmed and split at its first blank
// into "2" and the phrase. Lines with another phrase, such as "image files unchanged", add
// nothing.
std::uint32_t exiftool_update_count(std::string_view text) {
  std::uint64_t sum = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string trimmed = std::string(trim_view(line));
    auto sp = trimmed.find(' ');
    if (sp != std::string::npos) {
      std::string_view num = std::string_view(trimmed).substr(0, sp);
      std::string_view rest = std::string_view(trimmed).substr(sp + 1);
      bool counted = rest.starts_with("image files updated") || rest.starts_with("image files created") ||
                     rest.starts_with("image files restored") || rest.starts_with("original files deleted");
      if (counted) {
        // from_chars accepts no leading "+", so it is taken off first.
        if (!num.empty() && num.front() == '+') num.remove_prefix(1);
        std::uint32_t v = 0;
        if (!num.empty()) {
          auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
          // The number must fill the whole word: "2x" adds nothing, nor does a value too large for
          // 32 bits.
          if (ec == std::errc() && p == num.data() + num.size()) sum += v;
        }
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return static_cast<std::uint32_t>(sum);
}

namespace {
// One walk serves both public forms, so they always agree on which lines are minor. Because the
// loop ends at the text's end, a final line feed adds no empty last line; empty lines in between
// are kept.
std::string fold(std::string_view text, bool with_summary) {
  std::vector<std::string> kept;
  size_t minor = 0;
  std::string example;
  bool have_example = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Only a carriage return in front of a line feed belongs to the line ending; one at the very
    // end of the text stays.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("[minor]") != std::string::npos) {
      ++minor;
      if (!have_example) {
        // Cuts the file name off the example: "Warning: [minor] Bad tag - a.jpg" becomes "Bad
        // tag". If nothing is left, the next minor line is tried.
        std::string ex = line.substr(0, line.find(" - "));
        const std::string tag = "Warning: [minor] ";
        for (size_t at; (at = ex.find(tag)) != std::string::npos;) ex.erase(at, tag.size());
        if (!ex.empty()) {
          example = ex;
          have_example = true;
        }
      }
    } else {
      kept.push_back(std::move(line));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (minor > 0 && with_summary)
    kept.push_back(fmt::format("{} minor ExifTool warnings, which it handles itself (for example: {}).", minor, example));
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('\n');
    out += kept[i];
  }
  return out;
}

}  // namespace

std::string fold_exiftool_warnings(std::string_view text) { return fold(text, true); }
std::string exiftool_kept_lines(std::string_view text) { return fold(text, false); }

// Works byte for byte, so the length stays the same and a CR LF pair becomes two spaces.
std::string single_line(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace mk
