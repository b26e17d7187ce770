// Picture shrinking against ImageMagick in the same run, and batch previews against their own
// parts. Run by hand: pictures_bench [thumbnail count] [preview count]
//  1. resize_to_jpeg of a 6000 x 4000 JPEG to 2048 at quality 85 beside
//     `convert IN -filter Lanczos -resize 2048x2048 -quality 85 -sampling-factor 1x1 OUT`;
//     target: ours / ImageMagick at most 0.5.
//  2. peak resident memory of one such call in a child process, with and without orientation;
//     targets: under 200 MiB, 300 MiB turned.
//  3. `thumbnails` of 60 such pictures at 360 beside ImageMagick doing each at 360 (q 70);
//     target: ours / ImageMagick at most 0.5.
//     Ours run with huge pages, as the program starts itself; ImageMagick without.
//     The same beside vipsthumbnail (libvips' shrink-on-load thumbnailer); target at most 1.5.
//  4. extract_previews of 25 DNGs with 6000 x 4000 previews at 2048 beside its two exiftool
//     runs timed alone plus 25 resizes; target: at most 1.3 times that sum.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "photos/previews.h"
#include "photos/thumbnails.h"
#include "platform/huge_pages.h"
#include "platform/process.h"
#include "tools/exiftool.h"
#include "tools/pictures.h"

namespace fs = std::filesystem;

namespace {

// The other programs run as a user's shell starts them: without the huge-page setting this
// process (like the program) starts itself with.
bool run(const std::vector<std::string>& argv) {
  auto r = mk::run_process(argv, {.time_limit = std::chrono::minutes(10), .output_cap = 256u << 20,
                                  .remove_env = {mk::kGlibcTunables}});
  return r && r->succeeded();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

template <class F>
double best_of(int n, F f) {
  double best = 1e9;
  for (int i = 0; i < n; ++i) {
    const auto t = std::chrono::steady_clock::now();
    f();
    best = std::min(best, seconds_since(t));
  }
  return best;
}

// Peak resident memory in MiB of one resize_to_jpeg, in a fresh process of this program (a
// fork of this one would inherit libvips's threads and locks).
double peak_mib(const char* self, const fs::path& in, const fs::path& out, bool orient) {
  auto r = mk::run_process({self, "--peak", in.string(), out.string(), orient ? "1" : "0"},
                           {.time_limit = std::chrono::minutes(5)});
  if (!r || !r->succeeded()) return -1;
  return std::atof(r->out.c_str()) / 1024.0;
}

// The --peak mode: one call, then the high-water mark of resident memory in KiB.
int peak_child(char** argv) {
  if (!mk::resize_to_jpeg(argv[2], argv[3], 2048, 85, std::string(argv[4]) == "1")) return 1;
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 1;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) std::printf("%ld\n", std::atol(line + 6));
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mk::restart_with_huge_pages(argv);  // as the program starts
  if (argc == 5 && std::string(argv[1]) == "--peak") return peak_child(argv);
  const int thumbs = argc > 1 ? std::atoi(argv[1]) : 60;
  const int previews = argc > 2 ? std::atoi(argv[2]) : 25;
  char tmpl[] = "/tmp/mavikord-pictures-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  const fs::path big = root / "big.jpg", turned = root / "turned.jpg";
  if (!run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=6000x4000", "-frames:v", "1", "-q:v", "3",
            big.string()}))
    return std::fprintf(stderr, "couldn't make the 6000 x 4000 JPEG\n"), 1;
  fs::copy_file(big, turned);
  run({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", turned.string()});

  const double ours = best_of(3, [&] { mk::resize_to_jpeg(big, root / "ours.jpg", 2048, 85, false); });
  const double theirs = best_of(1, [&] {
    run({"convert", big.string(), "-filter", "Lanczos", "-resize", "2048x2048", "-quality", "85", "-sampling-factor",
         "1x1", (root / "theirs.jpg").string()});
  });
  fmt::print("resize 6000x4000 -> 2048 q85: ours {:.3f} s, ImageMagick {:.3f} s, ratio {:.2f} (target <= 0.5)\n", ours,
             theirs, ours / theirs);
  fmt::print("peak memory of one call: {:.0f} MiB (target < 200), turned {:.0f} MiB (target < 300)\n",
             peak_mib(argv[0], big, root / "m1.jpg", false), peak_mib(argv[0], turned, root / "m2.jpg", true));

  std::vector<std::string> paths;
  for (int i = 0; i < thumbs; ++i) {
    const fs::path p = root / fmt::format("t{}.jpg", i);
    fs::create_hard_link(big, p);
    paths.push_back(p.string());
  }
  const double ours_thumbs = best_of(1, [&] { (void)mk::thumbnails(paths, 360); });
  const double their_thumbs = best_of(1, [&] {
    for (int i = 0; i < thumbs; ++i)
      run({"convert", paths[i], "-auto-orient", "-filter", "Lanczos", "-resize", "360x360", "-quality", "70",
           "-sampling-factor", "1x1", (root / fmt::format("im{}.jpg", i)).string()});
  });
  fmt::print("thumbnails of {} at 360: ours {:.2f} s, ImageMagick {:.2f} s, ratio {:.2f} (target <= 0.5)\n", thumbs,
             ours_thumbs, their_thumbs, ours_thumbs / their_thumbs);
  // libvips' own thumbnailer over the same pictures in one run, with libvips' own threads.
  const double vips_thumbs = best_of(1, [&] {
    std::vector<std::string> vips_argv = {"vipsthumbnail", "--size", "360", "-o",
                                     (root / "vt%s.jpg[Q=70,no-subsample,strip]").string()};
    vips_argv.insert(vips_argv.end(), paths.begin(), paths.end());
    run(vips_argv);
  });
  fmt::print("thumbnails of {} at 360: ours {:.2f} s, vipsthumbnail {:.2f} s, ratio {:.2f} (target <= 1.5)\n", thumbs,
             ours_thumbs, vips_thumbs, ours_thumbs / vips_thumbs);

  // Batch previews: DNGs whose preview is the big JPEG.
  std::vector<std::string> raws;
  for (int i = 0; i < previews; ++i) {
    const fs::path raw = root / "raws" / fmt::format("R{:03}.dng", i);
    fs::create_directories(raw.parent_path());
    if (!run({"python3", MAKE_DNG, raw.string(), "--cfa", "--preview", big.string()}))
      return std::fprintf(stderr, "couldn't make the DNGs\n"), 1;
    raws.push_back(raw.string());
  }
  const fs::path out = root / "previews";
  const double batch = best_of(1, [&] { (void)mk::extract_previews(raws, out.string(), 2048); });
  // The same parts alone: the extraction run, 25 resizes, the orientation run.
  const fs::path alone = root / "alone";
  fs::create_directories(alone);
  std::vector<std::string> extract = {"-a", "-b", "-W", alone.string() + "/%f_%e.%t%-c.%s", "-preview:all"};
  extract.insert(extract.end(), raws.begin(), raws.end());
  const double t_extract = best_of(1, [&] { (void)mk::run_exiftool(extract); });
  std::vector<fs::path> extracted;
  for (const auto& e : fs::directory_iterator(alone)) extracted.push_back(e.path());
  const double t_resize = best_of(1, [&] {
    for (const auto& p : extracted) mk::resize_to_jpeg(p, p.string() + ".small.jpg", 2048, 85, false);
  });
  std::vector<std::string> tags;
  for (size_t i = 0; i < extracted.size() && i < raws.size(); ++i) {
    for (const char* a : {"-overwrite_original", "-tagsfromfile"}) tags.emplace_back(a);
    tags.push_back(raws[i]);
    tags.emplace_back("-Orientation");
    tags.push_back(extracted[i].string() + ".small.jpg");
    tags.emplace_back("-execute");
  }
  const double t_tags = best_of(1, [&] { (void)mk::run_exiftool(tags); });
  const double parts = t_extract + t_resize + t_tags;
  fmt::print("extract_previews of {} DNGs at 2048: {:.2f} s; its parts alone {:.2f} s (exiftool {:.2f} + resizes {:.2f} + "
             "tags {:.2f}); ratio {:.2f} (target <= 1.3)\n",
             previews, batch, parts, t_extract, t_resize, t_tags, batch / parts);
  fs::remove_all(root);
  return 0;
}
