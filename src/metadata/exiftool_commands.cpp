// The command that asks exiftool for its version, so the page can show which one it uses.
#include "app/commands.h"
#include "tools/exiftool.h"

namespace mk {

void register_metadata_write_commands(CommandTable& t);

namespace {
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  return s.substr(b, e - b);
}
}  // namespace

void register_exiftool_commands(CommandTable& t, Services&) {
  t.bind("exiftool_version", []() -> Result<std::string> {
    MK_ASSIGN(run, run_exiftool({"-ver"}, std::chrono::seconds(60)));
    return trimmed(run.out);
  });
  register_metadata_write_commands(t);
}

}  // namespace mk
