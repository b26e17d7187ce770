// What the system is shown as the command line: a long one is cut to its first 1,024 bytes in
// the block the kernel handed over, every argv[i] still points inside that block, and nothing
// past it is touched; a short one, or arguments that don't lie back to back, stay as they are.
#include "platform/process_title.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace mk {
namespace {

// Arguments laid back to back, each ending in a NUL, as the kernel lays them out, with guard
// bytes after the block.
struct ArgBlock {
  explicit ArgBlock(const std::vector<std::string>& args) : texts(args) {
    for (const auto& a : args) {
      bytes.insert(bytes.end(), a.begin(), a.end());
      bytes.push_back('\0');
    }
    area = bytes.size();
    bytes.insert(bytes.end(), kGuard, '#');
    std::size_t at = 0;
    for (const auto& a : args) {
      argv.push_back(bytes.data() + at);
      at += a.size() + 1;
    }
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts.size()); }
  std::string joined() const {
    std::string j;
    for (const auto& t : texts) j += (j.empty() ? "" : " ") + t;
    return j;
  }
  static constexpr std::size_t kGuard = 64;
  std::vector<std::string> texts;
  std::vector<char> bytes;
  std::size_t area = 0;
  std::vector<char*> argv;
};

std::vector<std::string> command_line(std::size_t bytes) {
  std::vector<std::string> args{"/opt/mavikord/mavikord", "--call", "vision_classify"};
  std::size_t used = 0;
  for (const auto& a : args) used += a.size() + 1;
  std::string json = R"({"jobs":[{"path":"/shoot/)";
  json += std::string(bytes - used - json.size() - 3, 'p');
  json += "\"}";
  args.push_back(json);
  return args;
}

TEST(ProcessTitle, ALongCommandLineIsCutInItsOwnBlock) {
  for (std::size_t bytes : {std::size_t{1'025}, std::size_t{1'026}, std::size_t{2'000}}) {
    SCOPED_TRACE(bytes);
    ArgBlock block(command_line(bytes));
    ASSERT_EQ(block.area, bytes);
    char* const start = block.bytes.data();
    shorten_process_title(block.argc(), block.argv.data());

    // The title: the arguments joined by spaces and cut short, ending in a NUL the kernel reads
    // it up to; the block's last byte is no NUL, which tells the kernel that the block holds a
    // title of its own.
    const std::size_t shown = std::min(bytes - 2, kLongestShownCommandLine);
    const std::string title = block.joined().substr(0, shown);
    EXPECT_EQ(std::string(start), title);
    for (std::size_t k = shown; k + 1 < block.area; ++k) ASSERT_EQ(start[k], '\0') << "byte " << k;
    EXPECT_EQ(start[block.area - 1], ' ');
    for (std::size_t k = block.area; k < block.bytes.size(); ++k) ASSERT_EQ(start[k], '#') << "guard byte " << k;

    // No argument points past the title into what the kernel no longer shows, nor out of the block.
    EXPECT_EQ(block.argv[0], start);
    for (int i = 1; i < block.argc(); ++i) {
      EXPECT_GE(block.argv[i], start) << i;
      EXPECT_LT(block.argv[i], start + block.area) << i;
      EXPECT_STREQ(block.argv[i], "") << i;
    }
    EXPECT_EQ(block.argv[block.argc()], nullptr);
  }
}

TEST(ProcessTitle, AShortOrScatteredCommandLineStaysAsItIs) {
  ArgBlock fits(command_line(kLongestShownCommandLine));
  const std::vector<char> before = fits.bytes;
  const std::vector<char*> pointers = fits.argv;
  shorten_process_title(fits.argc(), fits.argv.data());
  EXPECT_EQ(fits.bytes, before);
  EXPECT_EQ(fits.argv, pointers);

  // An argument the program was handed from elsewhere (not the kernel's block) can't be cut.
  ArgBlock scattered(command_line(2'000));
  std::string elsewhere = scattered.texts[1];
  scattered.argv[1] = elsewhere.data();
  const std::vector<char> scattered_before = scattered.bytes;
  shorten_process_title(scattered.argc(), scattered.argv.data());
  EXPECT_EQ(scattered.bytes, scattered_before);
  EXPECT_EQ(scattered.argv[1], elsewhere.data());
  EXPECT_EQ(std::string(scattered.argv[3]), scattered.texts[3]);
}

}  // namespace
}  // namespace mk
