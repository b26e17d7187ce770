#pragma once
// The helper's commands. Each writes exactly one answer line on standard output and answers
// the exit code: 0 after a success answer, 1 after an error answer.
#include <cstdint>
#include <string>
#include <vector>

namespace rawclip {

// Every argument of the command line, UTF-8, element 0 being the program path.
int dispatch_command(const std::vector<std::string>& args);

int cmd_info(const std::string& clip_path);
// maxPx in 64..4000, count in 1..60; "{n}" in the pattern stands for the picture's number.
int cmd_frames(const std::string& clip_path, int max_px, int count, const std::string& out_pattern);
// maxSeconds of 0 or less (or no number) means the whole sound.
int cmd_audio(const std::string& clip_path, const std::string& out_path, double max_seconds);

// The distinct frame indices spread evenly over `frame_count` frames, at most `count`, in
// ascending order; empty for a clip without frames.
std::vector<std::uint64_t> frame_list(std::uint64_t frame_count, std::uint64_t count);

}  // namespace rawclip
