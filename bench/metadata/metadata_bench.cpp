// The metadata writers against exiftool itself, in one run: `write_metadata_batch` over 100
// JPEGs of 24 MP, `write_tags` with keepExisting over the same 100, `ensure_still_sidecars`
// over 200 raw stand-ins (small TIFFs named .NEF, half with an undated sidecar) and
// `write_still_sidecars` over 100 of them. Each command runs on fresh copies with an exiftool
// that keeps a copy of every argument file it is given; then exiftool runs those argument
// files directly on fresh copies again, and then once per file (one start per file's own
// section); program and direct runs take turns over three rounds, the best of each counting.
// Target: each command within 1.1 x the direct runs + 0.2 s, far below one start per
// file; the program's own peak resident memory under 64 MiB.
// Run by hand: metadata_bench [jpegs] [raws] [only this command] [direct: no per-file starts]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "metadata/metadata_batch.h"
#include "metadata/still_sidecars.h"
#include "metadata/tag_writes.h"
#include "platform/process.h"
#include "support/peak_memory.h"

namespace fs = std::filesystem;

namespace {

std::string exiftool_program;

bool run(const std::vector<std::string>& argv) {
  auto r = mk::run_process(argv, {.time_limit = std::chrono::minutes(20), .output_cap = 256u << 20});
  return r && r->exit_code == 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& t) { std::ofstream(p, std::ios::binary) << t; }

// The work folder put back to the pristine one.
void fresh(const fs::path& pristine, const fs::path& work) {
  fs::remove_all(work);
  fs::copy(pristine, work, fs::copy_options::recursive);
}

std::vector<fs::path> captured(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::ranges::sort(out);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// One argument file per file: a chained run cut at "-execute", a read run cut into one read
// per file argument (its options kept).
std::vector<std::string> per_file_argfiles(const std::string& text) {
  auto lines = lines_of(text);
  std::vector<std::string> out;
  bool chained = std::ranges::find(lines, "-execute") != lines.end();
  std::string section, options;
  for (const auto& l : lines) {
    if (chained) {
      if (l == "-execute") {
        out.push_back(section);
        section.clear();
      } else {
        section += l + "\n";
      }
    } else if (!l.empty() && l.front() == '/') {
      out.push_back(options + l + "\n");
    } else {
      options += l + "\n";
    }
  }
  return out;
}

double run_argfiles(const std::vector<std::string>& texts, const fs::path& scratch) {
  double total = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    fs::path f = scratch / fmt::format("{:05}.args", i);
    write_text(f, texts[i]);
    auto t = std::chrono::steady_clock::now();
    run({exiftool_program, "-@", f.string(), "-common_args", "-charset", "filename=utf8"});
    total += seconds_since(t);
    fs::remove(f);
  }
  return total;
}

struct Row {
  std::string name;
  double program, direct, each;
  size_t runs, files;
};

// Times `command` on fresh copies, then exiftool directly on the argument files it used, then
// one start per file, each on fresh copies.
std::string only;
bool per_file_too = true;

Row measure(const std::string& name, const fs::path& pristine, const fs::path& work, const fs::path& capture,
            const std::function<bool()>& command) {
  // The program and exiftool on its own argument files take turns, three rounds, and each
  // side's best round counts: one slow round of a shared machine then weighs on neither.
  double program = 1e300, direct = 1e300;
  std::vector<std::string> texts;
  fs::path scratch = capture.parent_path() / "scratch";
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(capture);
    fs::create_directories(capture);
    fresh(pristine, work);
    auto t = std::chrono::steady_clock::now();
    bool ok = command();
    program = std::min(program, seconds_since(t));
    if (!ok) std::fprintf(stderr, "%s failed\n", name.c_str());
    texts.clear();
    for (const auto& f : captured(capture)) texts.push_back(read_text(f));
    fs::create_directories(scratch);
    fresh(pristine, work);
    direct = std::min(direct, run_argfiles(texts, scratch));
  }
  std::vector<std::string> each;
  for (const auto& t2 : texts)
    for (auto& s : per_file_argfiles(t2)) each.push_back(std::move(s));
  double one_by_one = 0;
  if (per_file_too) {
    fresh(pristine, work);
    one_by_one = run_argfiles(each, scratch);
  }
  return {name, program, direct, one_by_one, texts.size(), each.size()};
}


}  // namespace

int main(int argc, char** argv) {
  const int jpegs = argc > 1 ? std::atoi(argv[1]) : 100;
  const int raws = argc > 2 ? std::atoi(argv[2]) : 200;
  if (argc > 3) only = argv[3];
  per_file_too = !(argc > 4 && std::string(argv[4]) == "direct");
  char tmpl[] = "/tmp/mavikord-metadata-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  fs::path root = tmpl;
  auto real = mk::find_program("exiftool");
  if (!real) return std::fprintf(stderr, "exiftool isn't on PATH\n"), 1;
  exiftool_program = real->string();

  // The program's exiftool keeps each argument file (the second argument, after "-@").
  fs::path capture = root / "capture";
  fs::create_directories(root / "res" / "exiftool");
  fs::path wrapper = root / "res" / "exiftool" / "exiftool";
  write_text(wrapper, fmt::format("#!/bin/sh\ncp \"$2\" '{}/'\"$(date +%s%N)\".args\nexec '{}' \"$@\"\n", capture.string(),
                                  exiftool_program));
  ::chmod(wrapper.c_str(), 0755);
  ::setenv("MAVIKORD_RESOURCE_DIR", (root / "res").c_str(), 1);

  fs::path pristine = root / "pristine", work = root / "work";
  fs::create_directories(pristine / "jpg");
  fs::create_directories(pristine / "raw");
  fs::path big = root / "big.jpg", small = root / "small.tif";
  if (!run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=6000x4000", "-frames:v", "1", "-q:v", "2",
            big.string()}) ||
      !run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=64x48", "-frames:v", "1", small.string()}))
    return std::fprintf(stderr, "couldn't make the photos\n"), 1;
  run({exiftool_program, "-q", "-overwrite_original", "-XMP-dc:Subject=Dusk", "-XMP-dc:Creator=Someone", big.string()});
  run({exiftool_program, "-q", "-overwrite_original", "-Make=Nikon", "-DateTimeOriginal=2024:05:06 07:08:09",
       "-XMP-dc:Subject=from raw", "-XMP-photoshop:Headline=Dawn", small.string()});
  for (int i = 0; i < jpegs; ++i) fs::copy_file(big, pristine / "jpg" / fmt::format("IMG_{:04}.jpg", i));
  for (int i = 0; i < raws; ++i) {
    fs::copy_file(small, pristine / "raw" / fmt::format("DSC_{:04}.NEF", i));
    if (i % 2 == 1)
      run({exiftool_program, "-q", "-o", (pristine / "raw" / fmt::format("DSC_{:04}.xmp", i)).string(), "-XMP-dc:Subject=kept",
           small.string()});
  }
  std::fprintf(stderr, "made %d JPEGs of %.1f MB and %d raws\n", jpegs, static_cast<double>(fs::file_size(big)) / 1e6, raws);

  std::vector<std::string> jpg_paths, raw_paths;
  for (int i = 0; i < jpegs; ++i) jpg_paths.push_back((work / "jpg" / fmt::format("IMG_{:04}.jpg", i)).string());
  for (int i = 0; i < raws; ++i) raw_paths.push_back((work / "raw" / fmt::format("DSC_{:04}.NEF", i)).string());

  std::vector<Row> rows;
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  if (wanted("write_metadata_batch")) rows.push_back(measure("write_metadata_batch", pristine, work, capture, [&] {
    std::vector<mk::MetaWrite> items;
    for (const auto& p : jpg_paths)
      items.push_back({.path = p, .keywords = {"Lion", "Sunset sky"}, .remove = {"Dusk"}, .caption = "Two lions at dusk",
                       .rating = 4, .headline = "Lions", .people_add = {"Ranger"}});
    auto r = mk::write_metadata_batch(items);
    return r && r->ok;
  }));
  if (wanted("write_tags")) rows.push_back(measure("write_tags keepExisting", pristine, work, capture, [&] {
    std::vector<mk::TagWrite> items;
    for (const auto& p : jpg_paths)
      items.push_back({p, {{"XMP-dc:Creator", "Crew"}, {"XMP-photoshop:City", "Arusha"}, {"XMP-photoshop:Country", "Tanzania"}}});
    auto r = mk::write_tags(items, true, false);
    return r && r->ok;
  }));
  if (wanted("ensure_still_sidecars")) rows.push_back(measure("ensure_still_sidecars", pristine, work, capture, [&] {
    auto r = mk::ensure_still_sidecars(raw_paths);
    return r && r->failed.empty();
  }));
  std::vector<std::string> hundred(raw_paths.begin(), raw_paths.begin() + std::min<size_t>(100, raw_paths.size()));
  if (wanted("write_still_sidecars")) rows.push_back(measure("write_still_sidecars", pristine, work, capture, [&] {
    auto r = mk::write_still_sidecars(hundred);
    return r && r->ok;
  }));

  std::printf("%-24s %9s %9s %9s %11s %6s %s\n", "command", "program", "direct", "target", "per file", "runs", "verdict");
  for (const auto& r : rows) {
    double target = 1.1 * r.direct + 0.2;
    std::printf("%-24s %8.2fs %8.2fs %8.2fs %10.2fs %6zu %s (%zu starts one by one)\n", r.name.c_str(), r.program, r.direct,
                target, r.each, r.runs, r.program <= target && (!per_file_too || r.program < r.each / 2) ? "ok" : "SLOW", r.files);
  }
  long kib = mk::bench::peak_rss_kib();
  std::printf("peak resident memory %.1f MiB (target < 64)\n", static_cast<double>(kib) / 1024.0);
  fs::remove_all(root);
  return 0;
}
