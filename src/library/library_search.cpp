/*
 * Turns a query into one SELECT over files and jobs and reads the matching rows into hits, and
 * lists the jobs with their file counts. Search text first becomes an FTS5 match expression, each
 * word or phrase being tried on SQLite's unicode61 tokenizer so that those without a token drop
 * out. The SELECT is built together with a list of its values, and a value's place in that list is
 * its parameter number, so conditions and values must be added in step. Only the limit is written
 * into the SQL as a number.
 */
#include "library/library_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace mk {

namespace {

// The code point at s[i] and its length in bytes; a byte that starts no valid sequence reads
// as itself, one byte long.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length; 0 marks a byte that can't start a sequence. Such a
  // byte, and a sequence cut off by the end of the text, is returned alone below, so callers
  // always move forward.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n <= 1 || i + n > s.size()) return {b, 1};
  // Strips the length bits from the lead byte. For C2 A0, n is 2 and the mask 0x1F, which leaves
  // 2; the next byte adds its low six bits, (2 << 6) | 0x20 = 0xA0, the no-break space.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto x = static_cast<unsigned char>(s[i + k]);
    if ((x >> 6) != 0x2) return {b, 1};
    c = (c << 6) | (x & 0x3F);
  }
  return {c, n};
}

// Unicode's White_Space characters. The zero-width space U+200B isn't one of them, so it stays
// part of a word.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_front(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto [c, n] = decode(s, i);
    if (!is_white_space(c)) break;
    i += n;
  }
  return s.substr(i);
}

// The end of the first word: the first white space character, or the end.
std::size_t word_end(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto [c, n] = decode(s, i);
    if (is_white_space(c)) return i;
    i += n;
  }
  return s.size();
}

// A term's text inside an FTS5 string: a double quotation mark would end the string and a NUL
// would cut the query short, so both go; everything else is the tokenizer's to split.
std::string term_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '"' && c != '\0') out += c;
  return out;
}

// Owns one tokenizer along with the functions that made it, since it can only be deleted through
// the same xDelete. The pointer stays null until there is something to delete.
struct Probe {
  fts5_tokenizer api{};
  Fts5Tokenizer* tokenizer = nullptr;
  ~Probe() {
    if (tokenizer) api.xDelete(tokenizer);
  }
};

// One token is enough to know; any answer but SQLITE_OK makes xTokenize stop, so the rest of the
// text isn't split.
int stop_at_first_token(void* found, int, const char*, int, int, int) {
  *static_cast<bool*>(found) = true;
  return SQLITE_DONE;
}

Status bind_all(Statement& s, const LibrarySelect& select) {
  for (std::size_t i = 0; i < select.values.size(); ++i) {
    int n = static_cast<int>(i + 1);
    if (const auto* text = std::get_if<std::string>(&select.values[i])) MK_TRY(s.bind(n, std::string_view(*text)));
    else MK_TRY(s.bind(n, std::get<std::int64_t>(select.values[i])));
  }
  return {};
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  s = trim_front(s);
  // Characters can only be decoded going forward, so the end is moved past each one that isn't
  // white space. In "ab c  " it stops at 4, after the c, and the two trailing spaces are cut.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto [c, n] = decode(s, i);
    i += n;
    if (!is_white_space(c)) end = i;
  }
  return s.substr(0, end);
}

Result<TokenTest> library_token_test(const LibraryDb& db) {
  fts5_api* fts = nullptr;
  {
    MK_ASSIGN(s, Statement::prepare(db, "SELECT fts5(?1)"));
    // fts5() writes the address of its API through this pointer, but only if the type name is
    // exactly this one; otherwise `fts` stays null and is caught below.
    if (sqlite3_bind_pointer(s.raw(), 1, static_cast<void*>(&fts), "fts5_api_ptr", nullptr) != SQLITE_OK)
      return fail(db.error());
    MK_TRY(s.run());
  }
  if (!fts) return fail("the full-text search of SQLite is missing");
  auto probe = std::make_shared<Probe>();
  void* user = nullptr;
  if (fts->xFindTokenizer(fts, "unicode61", &user, &probe->api) != SQLITE_OK)
    return fail("the unicode61 tokenizer of SQLite is missing");
  const char* settings[] = {"remove_diacritics", "2"};
  // The 2 counts the strings in `settings`, not the pairs of name and value.
  if (int rc = probe->api.xCreate(user, settings, 2, &probe->tokenizer); rc != SQLITE_OK) {
    // Keeps ~Probe from deleting a tokenizer that was never made.
    probe->tokenizer = nullptr;
    return fail(sqlite3_errstr(rc));
  }
  // Copies of the test share the one tokenizer, which goes with the last of them. It comes from
  // this connection's FTS5, so use the test only while `db` is open.
  return TokenTest([probe](std::string_view text) {
    bool found = false;
    probe->api.xTokenize(probe->tokenizer, &found, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()),
                         stop_at_first_token);
    return found;
  });
}

// Quoted text becomes an exact phrase, and any other word a prefix. The text red "old mill" -
// gives "red"* AND "old mill": the lone dash has no token and is left out. The result is empty
// when no term is left.
std::string library_match_text(std::string_view text, const TokenTest& has_token) {
  std::vector<std::string> terms;
  std::string_view rest = trim_white_space(text);
  while (!rest.empty()) {
    if (rest.front() == '"') {
      // Without a closing mark the phrase runs to the end of the text.
      std::size_t close = rest.find('"', 1);
      std::string_view phrase = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      std::string kept = term_text(trim_white_space(phrase));
      if (!kept.empty() && has_token(kept)) terms.push_back("\"" + kept + "\"");
      rest = close == std::string_view::npos ? std::string_view() : trim_front(rest.substr(close + 1));
    } else {
      // `rest` never starts with white space here, so the word has at least one byte and the loop
      // moves on. A quotation mark inside a word opens no phrase: 5"x7 becomes "5x7"*.
      std::size_t end = word_end(rest);
      std::string kept = term_text(rest.substr(0, end));
      if (!kept.empty() && has_token(kept)) terms.push_back("\"" + kept + "\"*");
      rest = trim_front(rest.substr(end));
    }
  }
  std::string out;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i) out += " AND ";
    out += terms[i];
  }
  return out;
}

LibrarySelect library_select(const LibraryQuery& q, const std::string& match_text) {
  LibrarySelect select;
  std::vector<std::string> conditions;
  // The number the next value will get, so it must be asked before that value is added.
  auto next = [&] { return select.values.size() + 1; };
  if (!match_text.empty()) {
    // A full-text row has the rowid of its file, so the matches are file ids.
    conditions.push_back(fmt::format("f.id IN (SELECT rowid FROM files_text WHERE files_text MATCH ?{})", next()));
    select.values.emplace_back(match_text);
  }
  if (auto client = trim_white_space(q.client); !client.empty()) {
    conditions.push_back(fmt::format("j.client = ?{}", next()));
    select.values.emplace_back(std::string(client));
  }
  if (auto place = trim_white_space(q.place); !place.empty()) {
    // The number is used four times for one bound value; the % at both ends finds it anywhere in a
    // column.
    conditions.push_back(fmt::format("(f.place LIKE ?{0} OR f.estate LIKE ?{0} OR f.town LIKE ?{0} OR f.country LIKE ?{0})", next()));
    select.values.emplace_back("%" + std::string(place) + "%");
  }
  if (auto camera = trim_white_space(q.camera); !camera.empty()) {
    conditions.push_back(fmt::format("f.camera LIKE ?{}", next()));
    select.values.emplace_back("%" + std::string(camera) + "%");
  }
  if (q.minStars > 0) {
    conditions.push_back(fmt::format("f.stars >= ?{}", next()));
    select.values.emplace_back(q.minStars);
  }
  if (!q.from.empty()) {
    conditions.push_back(fmt::format("f.day >= ?{}", next()));
    select.values.emplace_back(q.from);
  }
  if (!q.to.empty()) {
    // Days compare as text, and an empty day sorts before every date, so undated files would pass
    // an upper bound if they weren't left out by name. The lower bound drops them by itself.
    conditions.push_back(fmt::format("f.day <> '' AND f.day <= ?{}", next()));
    select.values.emplace_back(q.to);
  }
  // Zero or less means 500, and 5000 is cut to 2000.
  std::int64_t limit = q.limit <= 0 ? 500 : std::min<std::int64_t>(q.limit, 2000);
  // search_library reads these columns by position, so a change here needs the same change there.
  select.sql =
      "SELECT j.job_file, j.name, j.client, f.path, f.file_name, f.volume, f.kind, f.day, f.place, f.camera, f.stars, "
      "f.keywords, f.caption, f.preview\n         FROM files f JOIN jobs j ON j.id = f.job_id";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    select.sql += i ? " AND " : " WHERE ";
    select.sql += conditions[i];
  }
  select.sql += fmt::format(" ORDER BY j.name, f.day, f.file_name LIMIT {}", limit);
  return select;
}

Result<std::vector<LibraryHit>> search_library(const LibraryDb& db, const LibraryQuery& q) {
  std::string match;
  // When the text is blank or has no token, `match` stays empty and the other filters decide
  // alone.
  if (!trim_white_space(q.text).empty()) {
    MK_ASSIGN(has_token, library_token_test(db));
    match = library_match_text(q.text, has_token);
  }
  LibrarySelect select = library_select(q, match);
  MK_ASSIGN(s, Statement::prepare(db, select.sql));
  MK_TRY(bind_all(s, select));
  std::vector<LibraryHit> hits;
  for (;;) {
    MK_ASSIGN(row, s.step());
    if (!row) break;
    LibraryHit h;
    // In the order of columns 0 to 9; the stars are column 10 and the last three texts 11 to 13. A
    // column of the wrong kind fails the whole search instead of giving a shorter list.
    std::string* texts[] = {&h.jobFile, &h.job, &h.client, &h.path, &h.fileName, &h.volume, &h.kind, &h.day, &h.place,
                            &h.camera};
    for (int i = 0; i < 10; ++i) {
      MK_ASSIGN(t, s.text(i));
      *texts[i] = std::move(t);
    }
    MK_ASSIGN(stars, s.integer(10));
    h.stars = stars;
    std::string* tail[] = {&h.keywords, &h.caption, &h.preview};
    for (int i = 0; i < 3; ++i) {
      MK_ASSIGN(t, s.text(11 + i));
      *tail[i] = std::move(t);
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

Result<std::vector<LibraryJobRow>> list_library_jobs(const LibraryDb& db) {
  // Counting in a subquery keeps a job without files in the list, with 0, where a plain join would
  // lose it.
  MK_ASSIGN(s, Statement::prepare(db,
                                  "SELECT j.job_file, j.name, j.client, (SELECT COUNT(*) FROM files f WHERE f.job_id = "
                                  "j.id), j.indexed_at FROM jobs j ORDER BY j.name"));
  std::vector<LibraryJobRow> rows;
  for (;;) {
    MK_ASSIGN(row, s.step());
    if (!row) break;
    LibraryJobRow r;
    MK_ASSIGN(job_file, s.text(0));
    MK_ASSIGN(name, s.text(1));
    MK_ASSIGN(client, s.text(2));
    MK_ASSIGN(files, s.integer(3));
    MK_ASSIGN(indexed_at, s.text(4));
    rows.push_back({std::move(job_file), std::move(name), std::move(client), files, std::move(indexed_at)});
  }
  return rows;
}

}  // namespace mk
