// The develop commands of the touch-up screen, the browse grid and the export.
#include "app/commands.h"
#include "photos/develop_commands.h"

namespace mk {

namespace {
// A null from the page reads as no value; it is passed on as the null it was.
nlohmann::json json_of(const std::optional<AnyJson>& a) { return a ? a->value : nlohmann::json(nullptr); }
}  // namespace

void register_develop_commands(CommandTable& t, Services&) {
  t.bind("develop_probe", [](FileToRead<FullPath> path) -> Result<Answer> {
    MK_ASSIGN(answer, develop_helper_request(probe_request(path)));
    return Answer(answer);
  });
  t.bind("develop_auto", [](FileToRead<FullPath> path, std::optional<AnyJson> params) -> Result<Answer> {
    MK_ASSIGN(answer, develop_helper_request(auto_request(path, json_of(params))));
    return Answer(answer);
  });
  t.bind("develop_neutral", [](FileToRead<FullPath> path, std::optional<AnyJson> params, double x, double y) -> Result<Answer> {
    MK_ASSIGN(answer, develop_helper_request(neutral_request(path, json_of(params), x, y)));
    return Answer(answer);
  });
  t.bind("develop_render", [](FileToRead<FullPath> path, std::optional<AnyJson> params, std::uint32_t max_px, bool draft) -> Result<Answer> {
    MK_ASSIGN(answer, develop_render(path, json_of(params), max_px, draft));
    return Answer(answer);
  });
  t.bind("develop_thumb", [](FileToRead<FullPath> path, std::optional<AnyJson> params) -> Result<Answer> {
    MK_ASSIGN(answer, develop_thumb(path, json_of(params)));
    return Answer(answer);
  });
  t.bind("develop_export", [](std::vector<DevelopItem> items, FullPath out_dir, double quality) -> Result<Answer> {
    MK_ASSIGN(results, develop_export(items, out_dir, quality));
    return answer_list(results);
  });
}

}  // namespace mk
