#pragma once
// Searching the library: one SELECT per call over the jobs and their files, with a full-text
// condition built from the user's words and plain conditions on client, place, camera, rating
// and days. Every value the user typed is bound, never written into the statement.
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "library/library_db.h"
#include "library/library_records.h"

namespace mk {

// Whether the full-text table's tokenizer finds at least one word in a text.
using TokenTest = std::function<bool(std::string_view)>;

// The test through the library's own tokenizer (unicode61, remove_diacritics 2) on `db`, so a
// term is judged exactly as the stored text was split. The test lives no longer than `db`.
Result<TokenTest> library_token_test(const LibraryDb& db);

// The full-text query for the user's free text, or the empty text when nothing in it can match
// a word. Each word becomes one quoted prefix term and each "quoted phrase" one phrase term,
// joined with " AND "; inside a term only double quotation marks (and NUL) are dropped, so
// nothing the user types can act as a query operator, and the tokenizer splits a term's
// punctuation exactly as it split the stored text ("water-hole" finds water-hole). A term in
// which the tokenizer finds no word is left out, since it would empty the whole query.
std::string library_match_text(std::string_view text, const TokenTest& has_token);

// The SELECT for a query and the values to bind to it in order (each text or integer).
struct LibrarySelect {
  std::string sql;
  std::vector<std::variant<std::string, std::int64_t>> values;
};
LibrarySelect library_select(const LibraryQuery& q, const std::string& match_text);

// Runs the query on `db`: at most 2000 hits (500 when no limit is given) in job-name, day and
// file-name order. Fails with SQLite's text; then no hit is answered.
Result<std::vector<LibraryHit>> search_library(const LibraryDb& db, const LibraryQuery& q);

// Every job of the library by name with its file count.
Result<std::vector<LibraryJobRow>> list_library_jobs(const LibraryDb& db);

// White space as Unicode's White_Space property has it, trimmed from both ends.
std::string_view trim_white_space(std::string_view s);

}  // namespace mk
