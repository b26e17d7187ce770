// The runner with the real exiftool, and with stand-ins in the resource folder where a test
// needs exiftool to misbehave.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "tools/exiftool.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Points TMPDIR at a private folder so a test can count the argument files runs leave.
struct PrivateTmp {
  // Members are destroyed after the destructor body, so TMPDIR is already pointed back when this
  // folder object goes.
  TempDir dir;
  std::string saved;
  bool had = false;
  PrivateTmp() {
    // The value is copied because the pointer from getenv may not survive the setenv below. `had`
    // keeps "was unset" apart from "was set to nothing", so the destructor can put either state
    // back.
    if (const char* t = std::getenv("TMPDIR")) { had = true; saved = t; }
    setenv("TMPDIR", dir.str().c_str(), 1);
  }
  ~PrivateTmp() {
    if (had) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // Looks only at entries directly in the folder and only at the .args extension, so 0 means no
  // argument file is left, not that the folder is empty.
  size_t files() const {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir.path()))
      if (e.path().extension() == ".args") ++n;
    return n;
  }
};

// A resource folder whose exiftool is the given shell script.
struct FakeExiftool {
  TempDir res;
  explicit FakeExiftool(const std::string& script) {
    // The folder and the program inside it have the same name: <res>/exiftool/exiftool. The script
    // also needs its execute bit, or it could not be started.
    fs::create_directories(res.path() / "exiftool");
    test::write_file(res.path() / "exiftool" / "exiftool", "#!/bin/sh\n" + script);
    ::chmod((res.path() / "exiftool" / "exiftool").c_str(), 0755);
    // The variable belongs to the whole process and the destructor unsets it, so two of these must
    // not overlap: the first to go would take away the other's setting.
    setenv("MAVIKORD_RESOURCE_DIR", res.str().c_str(), 1);
  }
  ~FakeExiftool() { unsetenv("MAVIKORD_RESOURCE_DIR"); }
};

// Has ffmpeg draw one 64 x 64 red frame. The blank in the file name is there to travel through the
// argument file too. ASSERT macros can't be used in a function that returns a value, so a failed
// ffmpeg is only recorded and the path comes back anyway.
fs::path tiny_jpeg(const TempDir& dir) {
  fs::path p = dir.path() / "still 1.jpg";
  auto r = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", p.string()},
                       {.time_limit = std::chrono::seconds(30)});
  EXPECT_TRUE(r && r->succeeded());
  return p;
}

TEST(ExiftoolRun, RefusesBadArgumentsBeforeWritingAnything) {
  PrivateTmp tmp;
  // This list breaks both rules, a carriage return first and an empty argument after it, and the
  // line break is the one reported. A lone \r counts as a line break without any \n.
  auto r = run_exiftool({"-j", "a\rb", ""});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "An argument contained a line break.");
  r = run_exiftool({"-j", "", "x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "An argument was empty.");
  EXPECT_EQ(tmp.files(), 0u);
}

TEST(ExiftoolRun, WritesAndReadsTagsExactlyAsGiven) {
  PrivateTmp tmp;
  TempDir dir;
  fs::path jpg = tiny_jpeg(dir);
  // A leading blank after "=" and a value that starts like an argument-file comment survive.
  auto w = run_exiftool({"-overwrite_original", "-Comment= two  blanks", "-Artist=#1 shooter", jpg.string()});
  // The result itself says whether exiftool could be run at all; `ok` says whether that run went
  // well. The ASSERT has to come first because the next lines dereference the result.
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE(w->ok) << w->err;
  EXPECT_EQ(w->updated, 1u);
  auto r = run_exiftool({"-j", "-Comment", "-Artist", jpg.string()});
  ASSERT_TRUE(r) << r.error();
  auto j = nlohmann::json::parse(r->out);
  // With -j exiftool prints an array holding one object per file, so one file gives one element.
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["SourceFile"], jpg.string());
  EXPECT_EQ(j[0]["Comment"], " two  blanks");
  EXPECT_EQ(j[0]["Artist"], "#1 shooter");
  EXPECT_EQ(tmp.files(), 0u) << "argument files are removed after every run";
}

TEST(ExiftoolRun, MissingFileIsNotOkButStillARun) {
  TempDir dir;
  auto r = run_exiftool({"-overwrite_original", "-Comment=x", (dir.path() / "none.jpg").string()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  EXPECT_NE(r->err.find("File not found"), std::string::npos) << r->err;
}

TEST(ExiftoolRun, NotFoundLeavesNoArgumentFile) {
  PrivateTmp tmp;
  TempDir empty;
  setenv("MAVIKORD_RESOURCE_DIR", empty.str().c_str(), 1);
  // Copied before PATH is overwritten, for the same reason as in PrivateTmp.
  std::string path = std::getenv("PATH");
  // The resource folder and PATH now both lead to the empty folder, so neither place can supply an
  // exiftool.
  setenv("PATH", empty.str().c_str(), 1);
  auto r = run_exiftool({"-ver"});
  // Both variables are put back before the first assertion. A failing ASSERT leaves the test at
  // once, and later tests in this process would be left with an empty PATH.
  setenv("PATH", path.c_str(), 1);
  unsetenv("MAVIKORD_RESOURCE_DIR");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ExifTool wasn't found. Reinstall Mavikord.");
  EXPECT_EQ(tmp.files(), 0u);
}

TEST(ExiftoolRun, ResourceFolderComesFirstAndOutputIsDecoded) {
  PrivateTmp tmp;
  // The stand-in prints its fixed arguments and the argument file, and a minor warning.
  FakeExiftool fake(
      "echo \"$1|$3|$4|$5\"\ncat \"$2\"\nprintf 'bad \\377 byte\\n'\n"
      "printf 'Warning: [minor] Odd thing - f\\r\\nWarning: Real one\\r\\n' >&2\nexit 0\n");
  // With no arguments the argument file holds a lone newline, which is the blank line between the
  // echoed options and "bad" in the expected output.
  auto r = run_exiftool({});
  ASSERT_TRUE(r) << r.error();
  // Octal 377 is the byte FF, which can't occur in UTF-8. It comes back as EF BF BD, the
  // replacement character U+FFFD.
  EXPECT_EQ(r->out, "-@|-common_args|-charset|filename=utf8\n\nbad \xEF\xBF\xBD byte\n");
  // The minor warning leaves the text and is counted instead, its example cut down from "[minor]
  // Odd thing - f" to "Odd thing". The other warning stays, its \r\n turned into \n, and does not
  // clear `ok`.
  EXPECT_EQ(r->err, "Warning: Real one\n1 minor ExifTool warnings, which it handles itself (for example: Odd thing).");
  EXPECT_TRUE(r->ok);
  nlohmann::json j = *r;
  EXPECT_EQ(j.dump().substr(0, 22), R"({"failed":[],"ok":true)");  // plain json sorts; the page gets ordered
  nlohmann::ordered_json o = *r;
  EXPECT_EQ(o.begin().key(), "ok");
}

TEST(ExiftoolRun, HardErrorOrExitCodeClearsOk) {
  {
    FakeExiftool fake("echo \"Warning: Tag 'Nope' is not defined\" >&2\nexit 0\n");
    auto r = run_exiftool({"-Nope=1"});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
  }
  {
    // The same complaint marked [minor] leaves `ok` set, so the mark outweighs the wording.
    FakeExiftool fake("echo \"Warning: [minor] Tag 'Nope' is not defined - f\" >&2\nexit 0\n");
    auto r = run_exiftool({"-Nope=1"});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok) << r->err;
  }
  {
    FakeExiftool fake("exit 2\n");
    auto r = run_exiftool({"-x"});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
  }
}

TEST(ExiftoolRun, TimeLimitStopsAHungRun) {
  PrivateTmp tmp;
  // exec puts sleep in the shell's place, so the process being stopped is the sleeper itself and
  // not the parent of one.
  FakeExiftool fake("exec sleep 30\n");
  auto started = std::chrono::steady_clock::now();
  auto r = run_exiftool({"-ver"}, std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ExifTool didn't finish within 1 second and was stopped.");
  // Ten seconds lies between the 1 second limit and the 30 second sleep: room for a slow machine,
  // yet proof that the sleep was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(tmp.files(), 0u);
}

TEST(ExiftoolRun, VersionCommandAnswersTheBareNumber) {
  test::TestHost host;
  auto r = host.call("exiftool_version");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_string());
  std::string v = r->get<std::string>();
  EXPECT_FALSE(v.empty());
  EXPECT_EQ(v.find('\n'), std::string::npos);
  // Set up only after the first answer. The second call has to run the tool again, as a remembered
  // version would fail the last check. A run that succeeds and prints nothing gives an empty
  // string, not an error.
  FakeExiftool fake("exit 0\n");
  auto e = host.call("exiftool_version");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "");
}

}  // namespace
}  // namespace mk
