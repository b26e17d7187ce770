#include "history/history_file.h"

#include <cstring>
#include <functional>
#include <stop_token>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "common/compact_json.h"
#include "common/text.h"
#include "history/record_file.h"

namespace mk {

namespace sj = simdjson::ondemand;

namespace {

// ---- One row ---------------------------------------------------------------------------
//
// A row is read by simdjson On-Demand where that can decide it: a plain object whose every
// key is one of the row's, each once, with every value of the form the strict reader takes.
// Anything else (a key twice, an unknown key, a count that is no exact u64, a record given
// as an array, a torn row…) is not decided here but by the strict reader, which gives the
// refusal its sentence; so a row reads exactly as the strict reader reads it either way.

bool take(sj::value v, std::string& out) {
  std::string_view s;
  if (v.get_string().get(s)) return false;
  out.assign(s);
  return true;
}
bool take(sj::value v, std::uint64_t& out) { return !v.get_uint64().get(out); }
bool take(sj::value v, bool& out) { return !v.get_bool().get(out); }
bool take(sj::value v, HistoryStatus& out) {
  std::string_view s;
  if (v.get_string().get(s)) return false;
  auto known = parse_history_status(s);
  if (known) out = *known;
  return known.has_value();
}
bool take(sj::value v, std::vector<std::string>& out) {
  sj::array list;
  if (v.get_array().get(list)) return false;
  // Read into the strings the list already holds, so a row read into the last one's room
  // asks for no memory.
  std::size_t n = 0;
  for (auto item : list) {
    sj::value x;
    if (std::move(item).get(x)) return false;
    if (n == out.size()) out.emplace_back();
    if (!take(x, out[n++])) return false;
  }
  out.resize(n);
  return true;
}

template <class T>
void clear_field(T& target) {
  if constexpr (requires { target.clear(); }) target.clear();
  else if constexpr (requires { target.reset(); }) target.reset();
  else target = T{};
}

// Reads the object's fields into `record` by `each` (its field list, of at most 64 fields);
// false when it can't decide. `read(value, target)` reads one value.
template <class Record, class Each, class Read>
bool take_record(sj::object object, Record& record, Each each, Read read) {
  std::uint64_t seen = 0, required = 0;
  for (auto member : object) {
    sj::field field;
    std::string_view key;
    sj::value value;
    if (std::move(member).get(field) || field.unescaped_key().get(key)) return false;
    value = field.value();
    bool good = false;
    std::uint64_t bit = 1;
    each(
        [&](std::string_view name, auto& target, strict::Need) {
          if (name == key && !(seen & bit)) {
            seen |= bit;
            good = read(value, target);
          }
          bit <<= 1;
        },
        record);
    if (!good) return false;
  }
  // Fields not given take their defaults.
  std::uint64_t bit = 1;
  each(
      [&](std::string_view, auto& target, strict::Need need) {
        if (need == strict::Need::required) required |= bit;
        if (!(seen & bit)) clear_field(target);
        bit <<= 1;
      },
      record);
  return (seen & required) == required;
}

template <class T>
bool take(sj::value v, std::optional<T>& out);

bool take(sj::value v, CardEvidence& out) {
  sj::object object;
  if (v.get_object().get(object)) return false;
  return take_record(object, out, [](auto&& visit, auto& e) { each_evidence_field(visit, e); },
                     [](sj::value x, auto& target) { return take(x, target); });
}

template <class T>
bool take(sj::value v, std::optional<T>& out) {
  bool null = false;
  if (v.is_null().get(null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return take(v, *out);
}

// Reads `text` (one element of the list, inside the padded bytes of the whole file) into
// `row`, over what it held; false when simdjson does not decide it.
bool take_row(sj::parser& parser, std::string_view text, std::size_t room, HistoryRow& row) {
  sj::document doc;
  sj::object object;
  if (parser.iterate(text.data(), text.size(), room).get(doc) || doc.get_object().get(object)) return false;
  return take_record(object, row, [](auto&& visit, auto& r) { each_history_field(visit, r); },
                     [](sj::value x, auto& target) { return take(x, target); });
}

// Reads one element of the list into `row`: by simdjson when it decides, else by the strict
// reader. Fails with the strict reader's refusal.
Status read_row(sj::parser& parser, std::string_view text, const simdjson::padded_string_view& all, HistoryRow& row) {
  const std::size_t room = static_cast<std::size_t>(all.data() + all.size() - text.data()) + simdjson::SIMDJSON_PADDING;
  if (take_row(parser, text, room, row)) return {};
  MK_ASSIGN(strict, strict::from_text<HistoryRow>(text));
  row = std::move(strict);
  return {};
}

// ---- The list ----------------------------------------------------------------------------
//
// The list's elements are delimited here, tracking strings and nesting only, and each is read
// on its own by simdjson (and the strict reader where simdjson doesn't take it), which checks
// its text whole: UTF-8, control characters, structure. A damaged index so still gives every
// row that reads; `problem` names the first fault of the list itself. simdjson could delimit
// a well-formed list as well, but only in one pass over the whole file that nothing can stop:
// at a hundred thousand rows (159 MB) 40 to 160 ms on a loaded machine, as long as this split,
// where an exit during the program's start-up read must end within 100 ms. (At ten thousand
// rows the split takes 7 to 11 ms, simdjson's pass 3 to 7.)

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Pieces {
  std::vector<std::string_view> elements;
  std::string problem;
};

// The end of the element starting at `i` (a string, literal, number, object or array);
// none when the text ends first.
std::optional<std::size_t> element_end(std::string_view t, std::size_t i) {
  const std::size_t start = i;
  int depth = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      // The string ends at its first quote after an even run of backslashes.
      std::size_t q = i + 1;
      for (;; ++q) {
        const void* hit = q < t.size() ? std::memchr(t.data() + q, '"', t.size() - q) : nullptr;
        if (!hit) return std::nullopt;
        q = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
        std::size_t slashes = 0;
        while (q - slashes - 1 > i && t[q - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) break;
      }
      i = q;
      if (depth == 0) return i + 1;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // The list's own closing bracket ends a scalar; a stray one where an element should
      // start is taken as an element (a row that doesn't read) so the split moves on.
      if (depth == 0) return i == start ? i + 1 : i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || is_json_space(c))) {
      return i;
    }
  }
  if (depth == 0) return t.size();
  return std::nullopt;
}

// Once `stop` is asked to stop, ends between two elements with the elements so far.
Pieces split_list(std::string_view t, const std::stop_token& stop) {
  Pieces out;
  auto note = [&](const char* why) {
    if (out.problem.empty()) out.problem = why;
  };
  std::size_t i = 0;
  if (t.starts_with("\xEF\xBB\xBF")) {
    note("the file starts with a byte-order mark");
    i = 3;
  }
  auto skip = [&] {
    while (i < t.size() && is_json_space(t[i])) ++i;
  };
  skip();
  if (i == t.size() || t[i] != '[') {
    note("the file does not hold a list of rows");
    return out;
  }
  ++i;
  skip();
  if (i < t.size() && t[i] == ']') {
    ++i;
  } else {
    while (true) {
      if (stop.stop_requested()) return out;
      skip();
      if (i == t.size()) {
        note("the file ends before the list does");
        return out;
      }
      if (t[i] == ',' || t[i] == ']') {
        note("a list element is missing");
        if (t[i++] == ']') break;
        continue;
      }
      auto end = element_end(t, i);
      if (!end) {
        note("the file ends before the list does");
        out.elements.push_back(t.substr(i));
        return out;
      }
      out.elements.push_back(t.substr(i, *end - i));
      i = *end;
      skip();
      if (i == t.size()) {
        note("the file ends before the list does");
        return out;
      }
      if (t[i] == ']') {
        ++i;
        break;
      }
      if (t[i] == ',') {
        ++i;
        skip();
        if (i < t.size() && t[i] == ']') note("a list element is missing");
        continue;
      }
      note("a comma is missing between rows");
    }
  }
  skip();
  if (i < t.size()) note("trailing characters after the list");
  return out;
}

}  // namespace

HistoryFile read_history_rows(const std::string& path, FileBytes& bytes, const std::function<void(HistoryRow&)>& each,
                              const std::function<void(std::size_t)>& count, std::stop_token stop) {
  HistoryFile f;
  auto stopped = [&] {
    f.stopped = stop.stop_requested();
    return f.stopped;
  };
  auto read = read_file_bytes(path, simdjson::SIMDJSON_PADDING, stop);
  if (stopped()) return f;
  if (!read) {
    f.state = HistoryFile::State::unreadable;
    f.problem = read.error();
    return f;
  }
  if (!*read) return f;
  bytes = std::move(**read);
  const std::string_view text = bytes.view();
  const simdjson::padded_string_view all(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
  // A byte-order mark is damage the next store sets aside, whether or not simdjson skips it.
  Pieces list = split_list(text, stop);
  if (stopped()) return f;
  f.problem = std::move(list.problem);
  if (count) count(list.elements.size());
  sj::parser row_parser;
  HistoryRow row;
  for (std::size_t k = 0; k < list.elements.size(); ++k) {
    if (stopped()) return f;
    if (auto good = read_row(row_parser, list.elements[k], all, row); !good) {
      if (f.bad_rows == 0 && f.problem.empty()) f.problem = fmt::format("row {}: {}", k + 1, good.error());
      ++f.bad_rows;
      continue;
    }
    each(row);
  }
  f.state = f.problem.empty() && f.bad_rows == 0 ? HistoryFile::State::whole : HistoryFile::State::damaged;
  return f;
}

HistoryFile read_history_file(const std::string& path) {
  FileBytes bytes;
  std::vector<HistoryRow> rows;
  HistoryFile f = read_history_rows(
      path, bytes, [&](HistoryRow& row) { rows.push_back(std::move(row)); }, [&](std::size_t n) { rows.reserve(n); });
  f.rows = std::move(rows);
  return f;
}

namespace {

// ---- Writing -----------------------------------------------------------------------------
//
// The text of the index is written here straight from the rows, byte for byte what the JSON
// library's dump(2) gives for them (tests/history compares the two). Building the library's
// tree of ten thousand rows and dumping it made a store of them take 160 to 315 ms, against
// the target of 100 ms for the whole store; written here, the store takes 40 to 90 ms.
// The history answer is the same rows in the page's compact form, written the same way: as a
// tree, ten thousand rows took 300 ms a call (950 ms for the first), against 100 ms.
class RowText {
 public:
  enum class Form { pretty, compact };
  // `check_strings`: each string is checked for UTF-8 as it is written; without, the caller
  // checks the whole text once (keys and punctuation are ASCII, so it is valid exactly when
  // every string is).
  RowText(std::string& out, Form form, bool check_strings = true)
      : out_(out), pretty_(form == Form::pretty), check_strings_(check_strings) {}
  bool good() const { return good_; }

  void row(const HistoryRow& r) {
    out_ += pretty_ ? "  {" : "{";
    bool first = true;
    each_history_field(
        [&](std::string_view k, const auto& v, strict::Need) {
          separator(first, 4);
          first = false;
          key(k);
          value(v);
        },
        r);
    out_ += pretty_ ? "\n  }" : "}";
  }

 private:
  std::string& out_;
  bool pretty_;
  bool check_strings_;
  bool good_ = true;

  // What stands before an element at `depth` spaces: the comma after the one before, and
  // in the pretty form the line break and indent.
  void separator(bool first, int depth) {
    if (!first) out_ += ',';
    if (pretty_) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(depth), ' ');
    }
  }
  void key(std::string_view k) {
    out_ += '"';
    out_ += k;
    out_ += pretty_ ? "\": " : "\":";
  }
  void close(char bracket) {
    if (pretty_) out_ += "\n    ";
    out_ += bracket;
  }

  void value(const std::string& v) { string(v); }
  void value(HistoryStatus s) { string(history_status_text(s)); }
  void value(std::uint64_t v) { out_ += fmt::format_int(v).str(); }
  void value(bool v) { out_ += v ? "true" : "false"; }
  void value(const std::optional<std::string>& v) {
    if (v) string(*v);
    else out_ += "null";
  }
  void value(const std::vector<std::string>& v) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      separator(i == 0, 6);
      string(v[i]);
    }
    close(']');
  }
  void value(const std::optional<CardEvidence>& e) {
    if (!e) {
      out_ += "null";
      return;
    }
    bool any = false;
    each_evidence_field(
        [&](std::string_view k, const std::optional<std::string>& v, strict::Need) {
          if (!v) return;
          if (!any) out_ += '{';
          separator(!any, 6);
          any = true;
          key(k);
          string(*v);
        },
        *e);
    if (any) close('}');
    else out_ += "{}";
  }

  // A string as the library escapes it: the quote, the backslash and the control characters,
  // those with a letter of their own by it and the others as "\u00xx".
  void string(std::string_view s) {
    if (check_strings_ && !is_valid_utf8(s)) good_ = false;
    out_ += '"';
    json_escaped_pieces(s, [this](std::string_view piece) { out_.append(piece); }, false);
    out_ += '"';
  }
};

// About what a row takes in the compact answer (escapes aside, numbers at their longest), so
// the answer is written into one block reserved at once: reserved at 900 bytes a row, ten
// thousand rows of 1,239 bytes were copied over twice as the text grew.
std::size_t text_size(const std::string& v) { return v.size() + 2; }
std::size_t text_size(HistoryStatus) { return 9; }
std::size_t text_size(std::uint64_t) { return 20; }
std::size_t text_size(bool) { return 5; }
std::size_t text_size(const std::optional<std::string>& v) { return v ? v->size() + 2 : 4; }
std::size_t text_size(const std::vector<std::string>& v) {
  std::size_t n = 2;
  for (const std::string& s : v) n += s.size() + 3;
  return n;
}
std::size_t text_size(const std::optional<CardEvidence>& e) {
  if (!e) return 4;
  std::size_t n = 2;
  each_evidence_field(
      [&](std::string_view k, const std::optional<std::string>& v, strict::Need) {
        if (v) n += k.size() + 4 + v->size() + 2;
      },
      *e);
  return n;
}
std::size_t compact_row_size(const HistoryRow& r) {
  std::size_t n = 2;
  each_history_field([&](std::string_view k, const auto& v, strict::Need) { n += k.size() + 4 + text_size(v); }, r);
  return n;
}

}  // namespace

bool append_history_row_text(std::string& out, const HistoryRow& row) {
  RowText text(out, RowText::Form::pretty);
  text.row(row);
  return text.good();
}

bool append_history_answer_row(std::string& out, const HistoryRow& row) {
  const std::size_t start = out.size();
  RowText text(out, RowText::Form::compact, false);
  text.row(row);
  // The keys are plain ASCII: the row's text is UTF-8 exactly when its strings are, and one
  // pass over the whole row costs less than one for each string.
  return is_valid_utf8(std::string_view(out).substr(start));
}

std::optional<std::string> history_answer_text(const HistoryRows& rows) {
  std::string out;
  std::size_t size = 2;
  for (const HistoryRow& r : rows) size += compact_row_size(r) + 1;
  out.reserve(size);
  out += '[';
  bool first = true;
  for (const HistoryRow& r : rows) {
    if (!first) out += ',';
    first = false;
    if (!append_history_answer_row(out, r)) return std::nullopt;
  }
  out += ']';
  return out;
}

Result<std::string> history_file_text(const std::vector<HistoryRow>& rows) {
  if (rows.empty()) return std::string("[]");
  std::string out;
  out.reserve(rows.size() * 1024);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += i ? ",\n" : "[\n";
    if (!append_history_row_text(out, rows[i])) return fail("path contains invalid UTF-8 characters");
  }
  out += "\n]";
  return out;
}

}  // namespace mk
