// The one-file multipart body, byte for byte against golden files written from the wire
// format, and its refusals: names without a final component, files that can't be read, a
// file cut short while it is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "conservation/upload_body.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The whole body as the client would send it, read in pieces of `piece` bytes.
std::string drain(const mk::UploadBody& body, std::size_t piece = 7) {
  // Ends on 0 as well as on kStreamAbort and adds nothing for either, so an aborted body shows up
  // as a string shorter than body.size().
  std::string out, buf(piece, '\0');
  for (;;) {
    std::size_t n = body.read(buf.data(), buf.size());
    if (n == 0 || n == mk::kStreamAbort) break;
    out.append(buf.data(), n);
  }
  return out;
}

// The boundary comes from the clock and differs on each run, so it is swapped for the fixed text
// the golden files hold. Searching again from the same position ends because the replacement has
// letters where the boundary has digits and so never matches.
std::string with_fixed_boundary(std::string bytes, const std::string& boundary) {
  for (auto at = bytes.find(boundary); at != std::string::npos; at = bytes.find(boundary, at))
    bytes.replace(at, boundary.size(), "----mavikordBOUNDARY");
  return bytes;
}

TEST(UploadBody, MatchesTheGoldenBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* field;
    const char* golden;
  };
  // The explicit lengths keep the zero bytes: without the 33, the first string would stop after
  // four bytes, at \x00. The last literal is split after \x14 because f is a hex digit and would
  // be read as part of the escape.
  const Case cases[] = {
      {"IMG_0042.JPG", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\r\n--not-a-boundary\r\n\xff\xd9", 33),
       "filecontent.file", "img_0042"},
      {"a\"b.jpg", "quote", "filecontent.file", "quote_name"},
      {"empty.png", "", "file1", "empty"},
      {"scan.TIFF", std::string("II*\0tiff", 8), "file1", "scan_tiff"},
      {".jpg", "dot", "filecontent.file", "dot_jpg"},
      {"clip.mov", std::string("\0\0\0\x14" "ftypqt  ", 12), "file1", "clip_mov"},
  };
  mk::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mk::test::write_file(dir / c.name, c.bytes);
    auto body = mk::multipart_file_body((dir / c.name).string(), c.field);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->file_name(), c.name) << "the sentences name the file unescaped";
    std::string sent = drain(*body);
    EXPECT_EQ(sent.size(), body->size()) << "the length sent ahead must match the bytes";
    std::string golden = mk::test::read_file(fs::path(MAVIKORD_SOURCE_DIR) / "tests/conservation/golden" /
                                             (std::string(c.golden) + ".multipart"));
    EXPECT_EQ(with_fixed_boundary(sent, body->boundary()), golden);
    // Read in large pieces too: the seams between head, file and tail don't matter.
    auto again = mk::multipart_file_body((dir / c.name).string(), c.field);
    // A second body is made because the first has already been read to its end; its boundary is a
    // later time, so it is replaced using its own value.
    EXPECT_EQ(with_fixed_boundary(drain(*again, 1 << 16), again->boundary()), golden);
  }
}

TEST(UploadBody, BoundaryIsTheTimeInNanoseconds) {
  mk::test::TempDir dir;
  mk::test::write_file(dir / "a.jpg", "x");
  auto before = std::chrono::system_clock::now().time_since_epoch();
  auto body = mk::multipart_file_body((dir / "a.jpg").string(), "file1");
  auto after = std::chrono::system_clock::now().time_since_epoch();
  ASSERT_TRUE(body);
  std::smatch m;
  // The match results point into the string that was matched, so body must stay alive and
  // unchanged until m[1] has been read below.
  ASSERT_TRUE(std::regex_match(body->boundary(), m, std::regex("----mavikord([0-9]+)"))) << body->boundary();
  // Nanoseconds since 1970 now take 19 digits, which needs a 64-bit type.
  auto ns = std::stoll(m[1]);
  EXPECT_GE(ns, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
  EXPECT_LE(ns, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
}

TEST(UploadBody, ContentTypesAndSafeNames) {
  // Case is ignored and the text after the last dot decides, so a.b.jpg is a JPEG. A name that
  // only starts with a dot, like .jpg, counts as having no extension, and x. ends in an empty one;
  // both fall back to the general type.
  for (auto [name, type] : {std::pair{"IMG_0042.JPG", "image/jpeg"}, {"x.jpeg", "image/jpeg"}, {"x.Png", "image/png"},
                            {"scan.TIFF", "image/tiff"}, {"scan.tif", "image/tiff"}, {"clip.mov", "application/octet-stream"},
                            {"noext", "application/octet-stream"}, {".jpg", "application/octet-stream"},
                            {"a.b.jpg", "image/jpeg"}, {"x.", "application/octet-stream"}}) {
    EXPECT_EQ(mk::multipart_content_type(name), type) << name;
  }
  // The quote, the CR and the LF each become one underscore, hence two in a row before c. Left
  // alone, they would end the quoted name or the header line. Backslash, semicolon and non-ASCII
  // letters pass unchanged.
  EXPECT_EQ(mk::multipart_safe_filename("a\"b\r\nc.jpg"), "a_b__c.jpg");
  EXPECT_EQ(mk::multipart_safe_filename("back\\slash;ü.jpg"), "back\\slash;ü.jpg");
}

TEST(UploadBody, RefusalsNameTheFileByItsLastComponent) {
  mk::test::TempDir dir;
  for (const char* bad : {"", "/", "/tmp/..", "/tmp/x/../.."})
    EXPECT_EQ(mk::multipart_file_body(bad, "file1").error(), "Bad file name.") << bad;
  EXPECT_EQ(mk::multipart_file_body((dir / "missing.jpg").string(), "file1").error(),
            "Couldn't read missing.jpg: No such file or directory (os error 2)");
  // Linux lets a directory be opened for reading and fails only at the read, with error 21. The
  // sentence is still expected when the body is made, before anything is sent.
  fs::create_directory(dir / "folder.jpg");
  EXPECT_EQ(mk::multipart_file_body((dir / "folder.jpg").string(), "file1").error(),
            "Couldn't read folder.jpg: Is a directory (os error 21)");
}

TEST(UploadBody, AFileCutShortWhileSentStopsTheTransferWithTheReadSentence) {
  mk::test::TempDir dir;
  mk::test::write_file(dir / "clip.mov", std::string(100000, 'c'));
  auto body = mk::multipart_file_body((dir / "clip.mov").string(), "file1");
  ASSERT_TRUE(body);
  // The file shrinks after the body was made from 100000 bytes. A plain 0 at the early end would
  // look like a complete body, so the read has to abort instead.
  fs::resize_file(dir / "clip.mov", 10);
  std::string buf(4096, '\0');
  std::size_t last = 0;
  // The cap keeps a body that never ends from hanging the test: 100 reads of 4096 bytes are
  // 409600, about four times the original file.
  for (int i = 0; i < 100; ++i) {
    last = body->read(buf.data(), buf.size());
    if (last == 0 || last == mk::kStreamAbort) break;
  }
  EXPECT_EQ(last, mk::kStreamAbort);
  EXPECT_EQ(body->read_error(), "Couldn't read clip.mov: the file got shorter while it was being sent");
}

}  // namespace
