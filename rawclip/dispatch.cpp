/*
 * Chooses the command from the arguments and gives its exit code. The clip's extension is judged
 * before the command name, so an unknown command on a foreign file is answered as a foreign file.
 * Too few arguments print the usage to standard error and give 2.
 */
#include <cstdio>

#include "rawclip/answer.h"
#include "rawclip/commands.h"
#include "rawclip/r3d_loader.h"
#include "rawclip/session.h"

namespace rawclip {
namespace {

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

int run_version() {
  mk::Failure error;
  bool started = start_raw_sdk(error);
  // A decoder that won't start is no error here: its failure text takes the version's place and
  // the exit code stays 0.
  std::string red = started ? loaded_version_text() : error.words();
  std::printf("{\"ok\":true,\"red\":\"%s\",\"braw\":%s}\n", json_escape(red).c_str(), "false");
  std::fflush(stdout);
  if (started) finalise_raw_sdk();
  return 0;
}

// Needs at least three elements, which the caller has checked. A known command with too few
// arguments is answered as unknown.
int run_clip_command(const std::vector<std::string>& a) {
  const std::size_t n = a.size();
  const std::string& command = a[1];
  if (command == "info") return cmd_info(a[2]);
  if (command == "frames" && n >= 6) {
    int max_px = clamp(integer_of(a[3]), 64, 4000);
    int count = clamp(integer_of(a[4]), 1, 60);
    return cmd_frames(a[2], max_px, count, a[5]);
  }
  if (command == "audio" && n >= 4) {
    double max_seconds = n >= 5 ? number_of(a[4]) : 0.0;
    return cmd_audio(a[2], a[3], max_seconds);
  }
  return print_error_json(text::kUnknownCommand);
}

}  // namespace

int dispatch_command(const std::vector<std::string>& a) {
  const std::size_t n = a.size();
  if (n >= 2 && a[1] == "version") return run_version();
  if (n < 3) {
    std::fprintf(stderr, "%s\n", text::kUsage);
    return 2;
  }
  std::string ext = clip_extension(a[2]);
  if (ext == "braw") return print_error_json({text::kNoBraw, mk::Kind::notInstalled});
  if (ext == "r3d" || ext == "nev") {
    int result = run_clip_command(a);
    // Runs after the command has returned, when its local clip object is already gone.
    finalise_raw_sdk();
    return result;
  }
  return print_error_json(text::kNotRawClip);
}

}  // namespace rawclip
