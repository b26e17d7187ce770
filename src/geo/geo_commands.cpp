// The page's geography commands: geotagging, track files, shapefiles and place names.
#include "app/commands.h"
#include "app/config.h"
#include "common/path_checks.h"
#include "geo/geotag.h"
#include "geo/place_names.h"
#include "geo/shapefile.h"
#include "geo/track_files.h"

namespace mk {

// Each handler calls one function of the geo code and wraps its result as an Answer; a failure is
// returned to the caller in its place.
void register_geo_commands(CommandTable& t, Services& services) {
  PlaceLookupOptions lookups;
  // Built once here and captured by value in the three lookup handlers, since this local is gone
  // when they run. The user agent carries the support address from `services`; the contact text a
  // call passes is ignored.
  lookups.user_agent = places_user_agent(Config{}.version, services.opening.support_address);

  t.bind("geotag", [](FullPaths files, FullPaths gpx, std::int64_t offset_seconds,
                      std::uint32_t max_gap_seconds) -> Result<Answer> {
    MK_ASSIGN(run, geotag_files(files.paths, gpx.paths, offset_seconds, max_gap_seconds));
    return Answer(run);
  });
  t.bind("write_track_file", [](std::string name, std::string contents) -> Result<Answer> {
    MK_ASSIGN(path, track_file_write(name, contents));
    return Answer(path);
  });
  t.bind("read_shapefile", [](FileToRead<FullPath> path) -> Result<Answer> {
    // The extension is checked first, so shapefile_files isn't called for a path of another kind.
    MK_TRY(check_file_extension(path.path, {"shp"}));
    MK_ASSIGN(files, shapefile_files(path.path));
    return Answer(files);
  });
  t.bind("reverse_geocode", [lookups](double lat, double lon, std::string /*contact*/) -> Result<Answer> {
    MK_ASSIGN(names, reverse_geocode(lat, lon, lookups));
    return Answer(names);
  });
  t.bind("nearby_names", [lookups](double lat, double lon, std::uint32_t radius_m,
                                   std::string /*contact*/) -> Result<Answer> {
    MK_ASSIGN(list, nearby_names(lat, lon, radius_m, lookups));
    return answer_list(list);
  });
  t.bind("protected_area", [lookups](double lat, double lon, std::string /*contact*/) -> Result<Answer> {
    MK_ASSIGN(name, protected_area(lat, lon, lookups));
    // A lookup that succeeds without a name answers null, which keeps it apart from a failed
    // lookup.
    return name ? Answer(*name) : Answer(nullptr);
  });
}

}  // namespace mk
