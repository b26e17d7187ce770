#pragma once
// What the system shows as this process's command line (/proc/self/cmdline, ps).

#include <cstddef>

namespace mk {

// Command lines longer than this are shown cut to it.
inline constexpr std::size_t kLongestShownCommandLine = 1024;

// When the arguments take more than kLongestShownCommandLine bytes, rewrites the memory they
// lie in so that the system shows their first kLongestShownCommandLine bytes, joined by
// spaces, in place of them. A library that reads the command line as one text when it starts
// (ONNX Runtime's telemetry matches it with a recursive pattern, one stack frame a byte, and
// overflowed the stack on a 46 kB argument) then reads a short one. Call it once, after the
// arguments were copied and before any thread starts: argv's texts are overwritten.
void shorten_process_title(int argc, char** argv);

}  // namespace mk
