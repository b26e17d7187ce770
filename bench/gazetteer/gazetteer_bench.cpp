// The offline gazetteer: its first load against zlib inflating the same bytes plus a line
// count, both in this run (target: at most 4x, and under 64 MiB of added resident memory);
// then nearest-city lookups at 100,000 random land points against a linear scan of every
// place at 1,000 of them (target: identical answers, at least 20x faster on average).
// Run by hand: gazetteer_bench
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "common/base64.h"
#include "geo/places.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes make 100
// MiB. An unreadable file gives 0.
double resident_mib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The peer: inflate the gzip bytes and count the lines, nothing else.
size_t inflate_and_count(const std::string& gz) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buffer[32 * 1024];
  int rc = Z_OK;
  // Z_OK means there is more to do. The end of the stream leaves the loop, and so does an error,
  // including the one zlib gives when the input runs out early, so cut-off data can't loop for
  // ever.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Only the part inflate filled is kept; the last round seldom fills the whole buffer.
    out.append(buffer, sizeof buffer - zs.avail_out);
  }
  inflateEnd(&zs);
  return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
}

// The slow answer the lookups are checked against: every city is measured, one exactly 200 km away
// still counts, and the first of equally near ones wins. The result points into g.places, so it is
// good only as long as the gazetteer is.
std::optional<mk::NearestPlace> scan_nearest(const mk::Gazetteer& g, double lat, double lon) {
  std::optional<mk::NearestPlace> best;
  for (const mk::GazetteerPlace& p : g.places) {
    if (p.kind != mk::PlaceKind::city) continue;
    double d = mk::haversine_km(double(p.lat), double(p.lon), lat, lon);
    if (d <= 200 && (!best || d < best->km)) best = mk::NearestPlace{&p, d};
  }
  return best;
}

}  // namespace

int main() {
  std::string stored(mk::embedded_places_text());
  std::string joined;
  for (char c : stored)
    if (c != '\n') joined.push_back(c);
  // Decoding is done before the clock starts, so the peer's time is inflating and counting alone.
  std::string gz = *mk::base64_decode(joined);

  auto t0 = std::chrono::steady_clock::now();
  size_t lines = inflate_and_count(gz);
  double peer = seconds_since(t0);

  // The stored, joined and decoded texts are already in memory here, so they don't count towards
  // what the load adds.
  double before = resident_mib();
  t0 = std::chrono::steady_clock::now();
  const mk::Gazetteer* g = mk::load_gazetteer();
  double load = seconds_since(t0);
  double added = resident_mib() - before;
  if (!g) {
    std::fprintf(stderr, "the embedded gazetteer did not load\n");
    return 1;
  }
  std::printf("first load: %.3f s for %zu places; zlib inflate + line count of the same bytes: %.3f s (%zu lines); "
              "%.2fx (target <= 4x); resident memory added %.1f MiB (target < 64)\n",
              load, g->places.size(), peer, lines, load / peer, added);

  // The fixed seed gives the same points on each run of the same build, so runs can be compared.
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, g->places.size() - 1);
  std::uniform_real_distribution<double> jitter(-1.0, 1.0);
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 100'000; ++i) {
    const mk::GazetteerPlace& p = g->places[pick(rng)];
    // Each point is a place of any kind moved by up to one degree each way and held to valid
    // coordinates: latitude 89.6 moved by 0.7 becomes 90. Some may have no city within 200 km, so
    // fewer than 100,000 can be found.
    points.emplace_back(std::clamp(double(p.lat) + jitter(rng), -90.0, 90.0), std::clamp(double(p.lon) + jitter(rng), -180.0, 180.0));
  }
  size_t found = 0;
  t0 = std::chrono::steady_clock::now();
  for (auto [lat, lon] : points) found += mk::gazetteer_nearest(*g, lat, lon, mk::PlaceKind::city, 200).has_value();
  double grid = seconds_since(t0) / double(points.size());

  size_t mismatches = 0;
  t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < 1000; ++i) {
    auto [lat, lon] = points[i];
    auto want = scan_nearest(*g, lat, lon);
    auto got = mk::gazetteer_nearest(*g, lat, lon, mk::PlaceKind::city, 200);
    // Distances are compared exactly, not the places, so two cities equally far away don't count
    // as a difference.
    if (want.has_value() != got.has_value() || (want && want->km != got->km)) ++mismatches;
  }
  double scan = seconds_since(t0) / 1000.0;
  std::printf("lookups: %.2f us each over 100,000 points (%zu found); linear scan: %.1f us each over 1,000; "
              "%.0fx faster (target >= 20x); answers differing: %zu (target 0)\n",
              grid * 1e6, found, scan * 1e6, scan / grid, mismatches);
  // Only differing answers fail the run; the speed and memory targets are just printed.
  return mismatches == 0 ? 0 : 1;
}
