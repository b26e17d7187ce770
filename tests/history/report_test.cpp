/*
 * Checks the two reports an offload leaves behind, an HTML page and a CSV table, from single
 * escaped strings up to the files on disk. Most tests take a row and an outcome from the fixture,
 * change the few fields they care about, build the text and look for exact fragments, so wording,
 * tag order and punctuation are all part of what is pinned. The row supplies the source, the safe
 * flag and the acknowledgement; the outcome supplies files, drives, warnings and links. The file
 * tests work in temporary folders and also place JSON files beside the reports, since branding,
 * clip facts and the card-or-folder choice are read from there when the report is written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "history/history_index.h"
#include "history/report_branding.h"
#include "history/report_clips.h"
#include "history/report_files.h"
#include "history/report_page.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "platform/process.h"
#include "report_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using mk::test::read_file;
using mk::test::report_outcome;
using mk::test::report_row;
using mk::test::TempDir;
using mk::test::write_file;

namespace {

// A 1x1 PNG and the start of a JPEG, as base64.
const std::string kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
const std::string kJpeg = "/9j/4AAQSkZJRgABAQ==";

// Fixes the computer name to "studio-pc" and leaves the later arguments at their defaults, so a
// page built here has no clip facts and takes card or folder from the source path alone.
std::string page(const mk::HistoryRow& row, const mk::Outcome& o, std::optional<mk::ReportBranding> b = std::nullopt) {
  return mk::write_offload_report(row, o, b, "studio-pc");
}

// A plain substring search, so a match proves the fragment is somewhere on the page, not where.
// Tests that care about position put the neighbouring tags into the needle.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(ReportPage, EscapesInputText) {
  EXPECT_EQ(mk::escape_html("<b>&"), "&lt;b&gt;&amp;");
  // Text that already looks escaped is escaped again: "&lt;" becomes "&amp;lt;", so the reader
  // sees the characters that were really in the name. Single quotes are left alone, which is
  // enough only while attribute values are written in double quotes.
  EXPECT_EQ(mk::escape_html("&lt; \"x\" 'y'"), "&amp;lt; &quot;x&quot; 'y'");
  const std::string html = page(report_row(), report_outcome());
  EXPECT_TRUE(contains(html, "<code>Clip/&lt;script&gt;x&lt;/script&gt;.mov</code>"));
  // The fixture has a file name with a script tag in it, so even the unclosed start of such a tag
  // must not survive anywhere on the page.
  EXPECT_FALSE(contains(html, "<script"));
  EXPECT_TRUE(contains(html, "Card <b>A001 &lt;card&gt;</b>"));
}

TEST(ReportPage, LogoRules) {
  struct Case {
    std::string logo;
    bool usable;
  };
  // The sizes sit around the limit of 204,800 decoded bytes. Four base64 characters carry three
  // bytes, so "/9j/" plus 273,064 characters is 273,068 characters or 204,801 bytes, one too many,
  // while four characters fewer give 204,798 and pass. "/9j/" decodes to FF D8 FF, the start of a
  // JPEG, so these two cases get past the signature check and only the size decides.
  const std::vector<Case> cases = {
      {"data:image/png;base64," + kPng, true},
      {"DATA:IMAGE/PNG;BASE64," + kPng, true},
      {"data:image/jpeg;base64," + kPng, true},  // the signature decides, not the prefix
      {"data:image/jpg;base64," + kJpeg, true},
      {"data:image/svg+xml;base64," + kPng, false},
      {"data:image/png;base64," + kPng.substr(0, 20) + "\n" + kPng.substr(20), false},
      {"data:image/png;base64," + kPng.substr(0, kPng.size() - 1), false},  // length not a multiple of 4
      {"data:image/png;base64,", false},
      {"data:image/png;base64,AAAA", false},                                   // neither PNG nor JPEG
      {"data:image/png;base64,/9j/4A=A", false},                               // "=" inside
      {"data:image/png;base64,/9j/4===", false},                               // too much padding
      {"data:image/png;base64," + std::string(273072, 'A'), false},            // payload too long
      {"data:image/jpeg;base64,/9j/" + std::string(273064, 'A'), false},       // decoded over 204,800 bytes
      {"data:image/jpeg;base64,/9j/" + std::string(273060, 'A'), true},        // 204,798 bytes
      {"javascript:alert(1)//data:image/png;base64," + kPng, false},
  };
  // The message shows just the first 60 characters, because some of these logos are over 270,000
  // characters long.
  for (const Case& c : cases) EXPECT_EQ(mk::usable_logo(c.logo).has_value(), c.usable) << c.logo.substr(0, 60);
}

TEST(ReportPage, BrandingBlock) {
  const auto row = report_row();
  const auto o = report_outcome();
  const std::string logo = "data:image/png;base64," + kPng;
  // The name is trimmed before use, and the trailing bytes C2 A0 are a no-break space in UTF-8, so
  // trimming has to know more than ASCII blanks. The trimmed name is used twice, in the alt text
  // and in the span.
  EXPECT_TRUE(contains(page(row, o, mk::ReportBranding{"  Querbalt Films \xC2\xA0", logo}),
                       "<div class=\"brand\"><img src=\"" + logo + "\" alt=\"Querbalt Films logo\"><span>Querbalt Films</span></div>"));
  // Without a name the image still needs alt text, so a general one takes its place and the span
  // is left out.
  EXPECT_TRUE(contains(page(row, o, mk::ReportBranding{"", logo}), "<div class=\"brand\"><img src=\"" + logo + "\" alt=\"Company logo\"></div>"));
  // A refused logo costs only the image; the name still shows, escaped.
  EXPECT_TRUE(contains(page(row, o, mk::ReportBranding{"A&B", "data:image/svg+xml;base64,PHN2Zz4="}),
                       "<div class=\"brand\"><span>A&amp;B</span></div>"));
  // A name of blanks alone counts as no name, and with no logo either the whole block is dropped
  // rather than left empty.
  EXPECT_FALSE(contains(page(row, o, mk::ReportBranding{"   ", std::nullopt}), "class=\"brand\""));
  EXPECT_FALSE(contains(page(row, o), "<div class=\"brand\""));
}

TEST(ReportPage, VerdictByKindWarningsAndAcknowledgement) {
  auto row = report_row();
  auto o = report_outcome();
  const std::string safe_card = "<div class=\"verdict ok\"><b>Safe to format.</b>";
  const std::string safe_folder = "<div class=\"verdict ok\"><b>Verified on every drive.</b>";
  const std::string not_safe = "<div class=\"verdict bad\"><b>Not safe to format.</b><ul>";
  // A bare drive letter, a drive root and a mount point with a trailing slash all count as a whole
  // card. One level deeper, as in the next loop, the same places are folders and get other words.
  for (const char* card : {"E:", "E:\\", "/Volumes/CARD/"}) {
    row.source = card;
    EXPECT_TRUE(contains(page(row, o), safe_card)) << card;
    EXPECT_TRUE(contains(page(row, o), "<p class=\"muted\">Card fingerprint <code>fp&amp;1</code> \xC2\xB7 volume serial:1A2B3C4D</p>"));
  }
  for (const char* folder : {"E:\\DCIM", "/Volumes/CARD/DCIM"}) {
    row.source = folder;
    const std::string html = page(row, o);
    EXPECT_TRUE(contains(html, safe_folder)) << folder;
    EXPECT_TRUE(contains(html, "<p class=\"muted\">Folder <b>")) << folder;
    EXPECT_TRUE(contains(html, "folder re-read after copying</p>"));
    // A folder's links were in the folder, not on a card.
    auto linked = o;
    // The link goes into a copy of the outcome, so the next folder and the verdict checks further
    // down still start from an outcome without links.
    linked.links = {"latest"};
    EXPECT_TRUE(contains(page(row, linked), "<li>Link in the folder, recorded and not copied: <code>latest</code></li>")) << folder;
  }
  row.source = "E:";
  // The row is still marked safe here. Unread warnings alone turn the verdict, and the reason
  // gives their number with matching singular or plural.
  o.warnings = {"One", "Two"};
  EXPECT_TRUE(contains(page(row, o), not_safe + "<li>2 warnings to read (below).</li></ul></div>"));
  o.warnings = {"One"};
  EXPECT_TRUE(contains(page(row, o), not_safe + "<li>1 warning to read (below).</li></ul></div>"));
  // Acknowledging brings the safe verdict back but does not hide anything: the warning stays
  // listed in its own section.
  row.acknowledged = true;
  EXPECT_TRUE(contains(page(row, o), safe_card));
  EXPECT_TRUE(contains(page(row, o), "<h2>Warnings</h2><ul><li>One</li></ul>"));
  // The acknowledgement is still set from above, yet the warning is again among the reasons. It is
  // left out only when the row is safe; an unsafe row lists its own reasons first and then the
  // warnings.
  row.safe = false;
  row.notSafeBecause = {"Only 1 complete verified copy on separate drives; 2 needed."};
  EXPECT_TRUE(contains(page(row, o), not_safe + "<li>Only 1 complete verified copy on separate drives; 2 needed.</li>"
                                               "<li>1 warning to read (below).</li></ul></div>"));
  // An unsafe row with no reason at all must still say "Not safe", with an empty list, and never
  // fall back to the safe verdict.
  o.warnings.clear();
  row.notSafeBecause.clear();
  EXPECT_TRUE(contains(page(row, o), not_safe + "</ul></div>"));
}

TEST(ReportPage, SummaryDrivesAndFiles) {
  auto row = report_row("E:");
  auto o = report_outcome();
  // For a network drive the word "network" takes the place of the device, so "nas" set on the next
  // line must not show up in the drive cell.
  o.dests[1].volume.network = true;
  o.dests[1].volume.device = "nas";
  o.dests[1].stopped = "The drive was unplugged.";
  o.cardChanged = {"Clip/C0002.MXF"};
  o.links = {"Clip/latest"};
  o.notes = {"Copy 2 is on a network drive."};
  const std::string html = page(row, o);
  // Sizes use decimal units: the three files of 1,000,000,000, 400,000,000 and 100,000,000 bytes
  // add up to 1.5 GB. The middle dots are written as their UTF-8 bytes C2 B7.
  EXPECT_TRUE(contains(html, "<p class=\"muted\">Card <b>A001 &lt;card&gt;</b> \xC2\xB7 3 files \xC2\xB7 1.5 GB \xC2\xB7 started "
                             "2024-02-29T12:30:45Z \xC2\xB7 finished 2024-02-29T13:00:00Z \xC2\xB7 studio-pc \xC2\xB7 checksum "
                             "xxh128 \xC2\xB7 card re-read after copying</p>"));
  // This count looks at the copies only. The second file was not re-read from the card but is
  // verified on both drives, so it counts; the third failed on copy 1, so it doesn't, which leaves
  // 2 of 3.
  EXPECT_TRUE(contains(html, "<p><b>2 of 3 files</b> verified on every drive.</p>"));
  // The Verified column is the drive's own number and not a tally of the file table: copy 1 shows
  // 3 although one file below is marked failed on it.
  EXPECT_TRUE(contains(html, "<tr><td>1</td><td><code>/mnt/a/Day1/A001</code></td><td>/dev/sdb \xC2\xB7 exfat</td><td>3</td>"
                             "<td><code>ascmhl/0001_A001.mhl</code></td></tr>"));
  EXPECT_TRUE(contains(html, "<tr><td>2</td><td><code>/mnt/b/Day1/A001</code><br><span class=\"bad\">Stopped: The drive was "
                             "unplugged.</span></td><td>network \xC2\xB7 exfat</td><td>3</td><td><span class=\"bad\">none</span></td></tr>"));
  EXPECT_TRUE(contains(html, "<h2>Speeds</h2><ul><li>Card read 80.0 MB/s</li></ul>"));
  // This page is built before any cached read-back is set, so the word must be missing altogether.
  EXPECT_FALSE(contains(html, "cache"));
  // A drive read back through the cache says so in one sentence; the others say nothing.
  o.dests[0].cachedReadbacks = 1;
  // One drive gets 1 and the other 3, so both the singular and the plural sentence are pinned,
  // down to "it shows" against "they show".
  o.dests[1].cachedReadbacks = 3;
  const std::string cached = page(row, o);
  EXPECT_TRUE(contains(cached, "</table><p class=\"bad\">Copy 1: 1 read-back went through this computer's cache, because "
                               "the drive's file system doesn't let reads go past it, so it shows what the computer held "
                               "rather than what reached the drive.</p><p class=\"bad\">Copy 2: 3 read-backs went "
                               "through this computer's cache, because the drive's file system doesn't let reads go past "
                               "it, so they show what the computer held rather than what reached the drive.</p><h2>Speeds"));
  // The outcome has no warnings of its own here. A changed card file or a link is enough to open
  // the section, with the change first and marked bad.
  EXPECT_TRUE(contains(html, "<h2>Warnings</h2><ul><li class=\"bad\">The card changed while it was copied: Clip/C0002.MXF</li>"
                             "<li>Link on the card, recorded and not copied: <code>Clip/latest</code></li></ul>"));
  EXPECT_TRUE(contains(html, "<h2>Notes</h2><ul class=\"muted\"><li>Copy 2 is on a network drive.</li></ul>"));
  EXPECT_TRUE(contains(html, "<th>File (in the card and in the roll)</th><th>Size</th><th>Checksum</th><th>Card re-read</th>"
                             "<th>Copy 1</th><th>Copy 2</th></tr>"));
  // A file without a checksum keeps an empty code element, so the cells after it stay under their
  // headings.
  EXPECT_TRUE(contains(html, "<td>400000000</td><td><code></code></td><td><span class=\"bad\">no</span></td>"
                             "<td class=\"ok\">verified (already there)</td><td class=\"ok\">verified</td></tr>"));
  EXPECT_TRUE(contains(html, "<td class=\"bad\">failed: read error, then gone</td>"));
  // Together with the check of the opening tags this pins both ends of the page, so nothing can
  // slip in before the doctype or after the closing tag.
  EXPECT_TRUE(html.ends_with("</table><p class=\"muted\">Made by Mavikord from the offload's own record (E:). Files keep "
                             "their names; only the roll folder is named. Offload id 65e0c3a1-0a1b2c3d.</p></body></html>"));
  EXPECT_TRUE(html.starts_with("<!doctype html><html><head><meta charset=\"utf-8\"><title>Offload report</title><style>body{"));
}

// A card met again past masters Mavikord wrote into: the report says what the row says. The
// files are counted as held by the untouched copies beside them wherever it counts, its file
// rows never say "failed" under "Safe to format", and the verdict names them.
TEST(ReportPage, CopiesMavikordWroteIntoAreHeldByTheirUntouchedCopies) {
  auto row = mk::test::report_row("/media/u/A001");
  auto o = mk::test::report_outcome();
  // To the outcome this is a failed state; only its kind sets it apart. The page and the
  // spreadsheet must both look at the kind before they print the word "failed".
  const auto kept = mk::DestState::failed("the untouched copy matches the card.", mk::Kind::writtenIntoSinceCopied);
  for (auto& f : o.files) f.dests = {mk::DestState::verified("ab", true), mk::DestState::verified("ab", true)};
  // The first file is held this way on both drives and the second on copy 2 only. That makes three
  // such states but two files, and the page must speak of files.
  o.files[0].dests = {kept, kept};
  o.files[1].dests[1] = kept;
  for (auto& d : o.dests) {
    d.mhl = "ascmhl/0002_A001.mhl";
    d.verifiedFiles = 0;
  }
  // The number shown is the drive's verified count plus the files held by untouched copies: 2 + 1
  // on copy 1 and 1 + 2 on copy 2, so both come to 3.
  o.dests[0].verifiedFiles = 2;
  o.dests[1].verifiedFiles = 1;
  // The fixture leaves this file not re-read, which would print a "no" marked bad and break the
  // check below that nothing on the page is. The record names set on both drives are needed for
  // the same reason.
  o.files[1].sourceVerified = true;
  // The card flag is passed outright as true, so the wording does not depend on how the path
  // /media/u/A001 would be judged.
  const std::string html = mk::write_offload_report(row, o, std::nullopt, "studio-pc", true);
  EXPECT_TRUE(contains(html, "<b>Safe to format.</b> Every file was read back from each drive and matched the card, on "
                             "separate physical drives, with an ASC MHL record on each. Mavikord wrote keywords, positions or "
                             "credits into 2 files after offloading them (Clip/&lt;script&gt;x&lt;/script&gt;.mov, Clip/a,b "
                             "&quot;q&quot;.mov): for them, the untouched copies it kept beside them (the name with "
                             "\"_original\" after it) were read back and match the card.</div>"))
      << html;
  EXPECT_TRUE(contains(html, "<p><b>3 of 3 files</b> verified on every drive, 2 of them by the untouched copies beside them.</p>"));
  EXPECT_TRUE(contains(html, "<td>3 (1 by untouched copies)</td>"));
  EXPECT_TRUE(contains(html, "<td>3 (2 by untouched copies)</td>"));
  EXPECT_TRUE(contains(html, "<td class=\"ok\">held by its untouched copy: the untouched copy matches the card.</td>"));
  EXPECT_FALSE(contains(html, "failed"));
  EXPECT_FALSE(contains(html, "class=\"bad\""));
  // The spreadsheet beside it says the same.
  const std::string csv = mk::write_offload_csv(row, o);
  EXPECT_TRUE(contains(csv, ",held by its untouched copy: the untouched copy matches the card.,")) << csv;
  EXPECT_FALSE(contains(csv, "failed"));
  // Any other failure stays a failure.
  o.files[2].dests[0] = mk::DestState::failed("read back otherwise", mk::Kind::readBack);
  // The verdict comes from the row, which the page does not work out again from the file states,
  // so the test has to change it by hand.
  row.safe = false;
  row.notSafeBecause = {"1 complete verified copy on separate drives; 2 needed."};
  const std::string not_safe = mk::write_offload_report(row, o, std::nullopt, "studio-pc", true);
  EXPECT_TRUE(contains(not_safe, "<td class=\"bad\">failed: read back otherwise</td>"));
  EXPECT_TRUE(contains(not_safe, "<p><b>2 of 3 files</b> verified on every drive, 2 of them by the untouched copies beside them.</p>"));
}

TEST(ReportPage, EmptyOutcome) {
  // An empty list gives an outcome with no drives. Tables keep their heading rows even so, while
  // the sections for speeds, warnings and notes vanish when they have nothing to list.
  auto o = report_outcome({});
  o.files.clear();
  o.fullVerify = false;
  auto row = report_row("E:");
  row.speedSummary.clear();
  const std::string html = page(row, o);
  EXPECT_TRUE(contains(html, "0 files \xC2\xB7 0 bytes"));
  EXPECT_TRUE(contains(html, "card not re-read</p>"));
  EXPECT_TRUE(contains(html, "<p><b>0 of 0 files</b>"));
  EXPECT_TRUE(contains(html, "<h2>Drives</h2><table><tr><th>Copy</th><th>Folder</th><th>Drive</th><th>Verified</th><th>ASC MHL</th></tr></table>"));
  EXPECT_TRUE(contains(html, "<th>Card re-read</th></tr></table><p class=\"muted\">Made by Mavikord"));
  EXPECT_FALSE(contains(html, "<h2>Speeds</h2>") || contains(html, "<h2>Warnings</h2>") || contains(html, "<h2>Notes</h2>"));
  // A file without destination states counts as verified everywhere.
  o.files = {mk::FileResult{"a.mov", 1, std::nullopt, false, {}}};
  // With no drives there is nothing that could have failed, so the file counts. The single file
  // and single byte also check the singular forms.
  const std::string one = page(row, o);
  EXPECT_TRUE(contains(one, "<p><b>1 of 1 file</b>"));
  EXPECT_TRUE(contains(one, "1 file \xC2\xB7 1 byte \xC2\xB7 started"));
}

// The page must parse as HTML without complaint and refer to nothing outside itself.
TEST(ReportPage, ValidSelfContainedHtml) {
  if (!fs::exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
  TempDir dir;
  auto o = report_outcome();
  // Markup goes into every kind of free text the page takes: warning, link, camera, clip fields
  // and company name. Some of it closes a quote or a table early, which would show up as a parse
  // error or an extra attribute.
  o.warnings = {"<img src=x onerror=alert(1)>"};
  o.links = {"\"><a href=\"http://evil\">"};
  const mk::ReportClips clips{"<script>alert(1)</script>", {{"\"><a href=\"http://evil\">", "<b>", "&", "</table>", "'"}}};
  const std::string html = mk::write_offload_report(report_row(), o, mk::ReportBranding{"<script>", "data:image/png;base64," + kPng},
                                                    "studio-pc", std::nullopt, &clips);
  write_file(dir / "r.html", html);
  auto run = mk::run_process({"/usr/bin/xmllint", "--html", "--noout", (dir / "r.html").string()});
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->succeeded()) << run->err;
  // The error output must be empty as well, so a complaint that leaves the exit code at zero still
  // fails the test.
  EXPECT_EQ(run->err, "");
  // Matches only values in real double quotes. Escaped input carries &quot; instead and the
  // warning's src has no quotes, so neither matches; an input that got through with its quotes
  // intact would.
  std::regex attr(R"re((src|href|action|srcset|style)\s*=\s*"([^"]*)")re", std::regex::icase);
  int refs = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), attr), end; it != end; ++it) {
    ++refs;
    EXPECT_EQ((*it)[1].str(), "src");
    EXPECT_TRUE((*it)[2].str().starts_with("data:image/png;base64,")) << (*it)[0].str();
  }
  // Exactly one match, the logo. This also keeps the loop from passing because the pattern found
  // nothing at all.
  EXPECT_EQ(refs, 1);
  EXPECT_FALSE(contains(html, "<script")) << "no script element";
  EXPECT_FALSE(contains(html, "url("));
}

TEST(ReportCsv, CellRules) {
  // Two rules meet here. A cell is quoted, with inner quotes doubled, when it holds a comma, a
  // quote, a line feed or a carriage return; semicolons, tabs and leading blanks don't count. A
  // cell that starts with =, +, - or @ gets an apostrophe so that a spreadsheet doesn't run it as
  // a formula. The apostrophe goes inside the quotes, as the HYPERLINK case shows, and "a=b" is
  // left alone because only the first character matters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.mov", "plain.mov"},
      {"a,b.mov", "\"a,b.mov\""},
      {"say \"hi\".mov", "\"say \"\"hi\"\".mov\""},
      {"semi;colon\ttab.mov", "semi;colon\ttab.mov"},
      {" leading space", " leading space"},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-take.mov", "'-take.mov"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(mk::csv_cell(in), out) << in;
}

TEST(ReportCsv, LayoutRollPathsAndStates) {
  auto row = report_row();
  auto o = report_outcome();
  const std::string csv = mk::write_offload_csv(row, o);
  // Rows end in CRLF. The third file's name starts with "=", but both path cells put a folder in
  // front of it, so they begin with "/" and "D" and need no apostrophe. A missing checksum is an
  // empty cell.
  EXPECT_EQ(csv,
            "Card path,Roll path,Size (bytes),Checksum (xxh128),Re-read from card,Copy 1 (/mnt/a/Day1/A001),Copy 2 (/mnt/b/Day1/A001)\r\n"
            "/media/card/Clip/<script>x</script>.mov,Day1/A001/Clip/<script>x</script>.mov,1000000000,00ff,yes,verified,verified\r\n"
            "\"/media/card/Clip/a,b \"\"q\"\".mov\",\"Day1/A001/Clip/a,b \"\"q\"\".mov\",400000000,,no,verified (already there),verified\r\n"
            "/media/card/=cmd|' /C calc'!A0.mov,Day1/A001/=cmd|' /C calc'!A0.mov,100000000,22,yes,\"failed: read error, then gone\",verified\r\n");
  // An empty roll path still leaves the joining slash in front of the name. The file has one state
  // although the outcome has two drives, and its row ends after that one cell.
  row.rollPath = "";
  o.files = {mk::FileResult{"Clip/C0001.MXF", 5, std::nullopt, true, {mk::DestState::pending()}}};
  EXPECT_TRUE(contains(mk::write_offload_csv(row, o), ",/Clip/C0001.MXF,5,,yes,not copied\r\n"));
  auto none = report_outcome({});
  none.files.clear();
  EXPECT_EQ(mk::write_offload_csv(row, none), "Card path,Roll path,Size (bytes),Checksum (xxh128),Re-read from card\r\n");
}

// A spreadsheet or script reading the file gets back exactly the cells that were meant.
TEST(ReportCsv, RoundTripsThroughPythonCsv) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  auto o = report_outcome();
  // Puts a line feed, a carriage return, quotes and a comma into one name, a formula character at
  // the start of the checksum, and a CRLF into the failure text, so each rule is tried against a
  // real reader.
  o.files.push_back(mk::FileResult{"multi\nline\r\"mixed\",=x.mov", 7, "@h", false, {mk::DestState::failed("a,\"b\"\r\nc"), mk::DestState::pending()}});
  write_file(dir / "r.csv", mk::write_offload_csv(report_row(), o));
  // Opening with newline='' hands line endings to the csv reader untouched. Without it Python
  // would turn the carriage returns inside cells into line feeds and the comparison would fail.
  const std::string script =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    rows = list(csv.reader(f))\n"
      "print(json.dumps(rows))\n";
  auto run = mk::run_process({"/usr/bin/python3", "-c", script, (dir / "r.csv").string()});
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->err : run.error());
  auto rows = nlohmann::json::parse(run->out);
  // One row for the headings and one per file: a line break inside a cell must not start a new
  // row.
  ASSERT_EQ(rows.size(), 1 + o.files.size());
  EXPECT_EQ(rows[0][5], "Copy 1 (/mnt/a/Day1/A001)");
  for (size_t k = 0; k < o.files.size(); ++k) {
    const auto& f = o.files[k];
    const auto& r = rows[k + 1];
    ASSERT_EQ(r.size(), 5 + f.dests.size());
    // States the apostrophe rule a second time instead of calling csv_cell, so a mistake there
    // can't hide in the expected value. Here the checksum "@h" must come back as "'@h".
    auto shown = [](const std::string& s) {
      return (!s.empty() && std::string("=+-@").find(s[0]) != std::string::npos) ? "'" + s : s;
    };
    EXPECT_EQ(r[0], shown("/media/card/" + f.rel));
    EXPECT_EQ(r[1], shown("Day1/A001/" + f.rel));
    EXPECT_EQ(r[2], std::to_string(f.size));
    EXPECT_EQ(r[3], shown(f.sourceHash.value_or("")));
    EXPECT_EQ(r[4], f.sourceVerified ? "yes" : "no");
  }
  EXPECT_EQ(rows.back()[5], "failed: a,\"b\"\r\nc");
  EXPECT_EQ(rows.back()[6], "not copied");
}

TEST(ReportFiles, EveryReachableDestinationAndTheOffloadsFolder) {
  TempDir dir;
  // The folders for the first two drives are made below; "gone" never is, and stands for a drive
  // that was unplugged.
  const std::string a = (dir / "driveA/Day1/A001").string(), b = (dir / "driveB/Day1/A001").string(),
                    c = (dir / "gone/Day1/A001").string();
  fs::create_directories(fs::path(a) / "Mavikord Offload");
  fs::create_directories(fs::path(b) / "Mavikord Offload");
  const std::string offloads = (dir / "offloads").string();
  const auto row = report_row();

  auto paths = mk::write_report_file_rows(offloads, row, report_outcome({a, b}));
  const std::string id = row.id;
  // The order is fixed: page then spreadsheet for each drive in turn, and the offloads folder
  // last. That folder was not made by the test, so the writer has to create it, which it must not
  // do for a drive.
  EXPECT_EQ(paths, (std::vector<std::string>{a + "/Mavikord Offload/offload-" + id + ".html", a + "/Mavikord Offload/offload-" + id + ".csv",
                                             b + "/Mavikord Offload/offload-" + id + ".html", b + "/Mavikord Offload/offload-" + id + ".csv",
                                             offloads + "/offload-" + id + ".html", offloads + "/offload-" + id + ".csv"}));
  EXPECT_EQ(read_file(paths[1]), mk::write_offload_csv(row, report_outcome({a, b})));
  EXPECT_TRUE(read_file(paths[4]).starts_with("<!doctype html>"));

  // An unplugged drive is skipped and nothing is created there; a drive whose write fails
  // loses only its own two files.
  mk::FaultIo io(mk::posix_io());
  io.add_fault({mk::FaultOp::atomic, "driveB", 1, true});
  // The missing drive and the failing one both come before the offloads folder, so its two files
  // prove that writing goes on past them. Only files really written are returned: two on the first
  // drive and two in the offloads folder.
  paths = mk::write_report_file_rows(io, offloads, row, report_outcome({a, c, b}));
  EXPECT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0], a + "/Mavikord Offload/offload-" + id + ".html");
  EXPECT_EQ(paths[2], offloads + "/offload-" + id + ".html");
  EXPECT_FALSE(fs::exists(dir / "gone"));

  EXPECT_EQ(mk::write_report_file_rows(offloads, row, report_outcome({})).size(), 2u);
  // Looks for partly written files left behind under their temporary ending, on a drive that has
  // been written twice by now.
  for (auto& e : fs::directory_iterator(fs::path(a) / "Mavikord Offload"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".mavikord-part")) << e.path();
}

TEST(ReportFiles, IdsThatAreNotOffloadIdsWriteNothing) {
  TempDir dir;
  const std::string a = (dir / "driveA").string();
  fs::create_directories(fs::path(a) / "Mavikord Offload");
  auto o = report_outcome({a});
  // The bad id is set on the outcome while the row keeps its good one, so a check of the row's id
  // alone would not be enough.
  for (const char* bad : {"../../escape", "x/y", "", ".."}) {
    o.id = bad;
    EXPECT_TRUE(mk::write_report_file_rows((dir / "offloads").string(), report_row(), o).empty()) << bad;
  }
  // Not even the folder is created, so the id has to be refused before anything touches the disk.
  EXPECT_FALSE(fs::exists(dir / "offloads"));
  EXPECT_FALSE(fs::exists(dir / "escape.html"));
}

TEST(ReportFiles, BrandingComesFromThePlanFile) {
  TempDir dir;
  const std::string offloads = (dir / "offloads").string();
  const auto row = report_row();
  const std::string plan_path = offloads + "/" + row.id + ".plan.json";
  const std::string plan = R"({"id":"65e0c3a1-0a1b2c3d","source":"/media/card","dests":[],"algorithm":"xxh64","fullVerify":true,)"
                           R"("journal":"/j","hostname":"h","toolVersion":"1","comment":null,"files":null,"tool":"Mavikord","reportFolder":"Mavikord Offload"})";
  // Replaces the plan file and writes the report again each time. The outcome has no drives, so
  // the first path is the page in the offloads folder; at() throws if nothing was written, so bad
  // branding may cost the block but not the report.
  auto html_with = [&](const std::string& plan_text) {
    write_file(plan_path, plan_text);
    auto paths = mk::write_report_file_rows(offloads, row, report_outcome({}));
    return read_file(paths.at(0));
  };
  EXPECT_TRUE(contains(html_with(R"({"args":{"source":"x","branding":{"company":"Querbalt"}},"plan":)" + plan + "}"),
                       "<div class=\"brand\"><span>Querbalt</span></div>"));
  // The branding itself is fine here, but the stray text at the end spoils the JSON, and nothing
  // is taken from a file that doesn't parse as a whole.
  EXPECT_FALSE(contains(html_with(R"({"args":{"source":"x","branding":{"company":"Querbalt"}},"plan":)" + plan + "} x"),
                        "class=\"brand\""));
  EXPECT_FALSE(contains(html_with(R"({"args":{"branding":{"company":7}},"plan":)" + plan + "}"), "class=\"brand\""));
  // Good branding without the plan beside it is dropped too.
  EXPECT_FALSE(contains(html_with(R"({"args":{"branding":{"company":"Q"}}})"), "class=\"brand\""));
  fs::remove(plan_path);
  EXPECT_FALSE(contains(read_file(mk::write_report_file_rows(offloads, row, report_outcome({})).at(0)), "class=\"brand\""));
}

// The camera and clip facts kept beside the outcome reach the page, escaped; a page without
// them, or whose kept file is damaged, is the page of any card.
TEST(ReportFiles, ClipFactsKeptForTheOffloadReachThePage) {
  TempDir dir;
  const std::string offloads = (dir / "offloads").string();
  const auto row = report_row();
  const auto o = report_outcome({});
  fs::create_directories(offloads);
  const std::string plain = page(row, o);
  // Writes the report again on every call, so it picks up whatever the clip file holds at that
  // moment.
  auto html = [&] { return read_file(mk::write_report_file_rows(offloads, row, o).at(0)); };
  EXPECT_FALSE(contains(html(), "<h2>Clips</h2>"));

  mk::ReportClips clips{"Sony <FX3>", {{"Clip/a,b \"q\".mov", "01:00:00:00", "00:00:10:00", "XAVC & S", "A001"}}};
  ASSERT_TRUE(mk::save_report_clips(offloads, row.id, clips));
  const std::string with = html();
  // The neighbouring tags pin the places: the camera line directly before the verdict, and the
  // clip table directly before the file list.
  EXPECT_TRUE(contains(with, "<p class=\"muted\">Camera Sony &lt;FX3&gt;</p><div class=\"verdict"));
  EXPECT_TRUE(contains(with, "<tr><td><code>Clip/a,b &quot;q&quot;.mov</code></td><td>01:00:00:00</td><td>00:00:10:00</td>"
                             "<td>XAVC &amp; S</td><td>A001</td></tr></table><h2>Files</h2>"));
  // The spreadsheet is the same with or without them.
  EXPECT_EQ(read_file(offloads + "/offload-" + row.id + ".csv"), mk::write_offload_csv(row, o));

  // The three get worse to spot: text that breaks off, valid JSON of the wrong shape, and an
  // object with the right keys but wrong types. In the last one neither the camera nor any clip
  // may be used.
  for (const char* damaged : {"{", "[1]", R"({"camera":7,"clips":[3,{"timecode":"x"}]})"}) {
    write_file(offloads + "/" + row.id + ".clips.json", damaged);
    const std::string h = html();
    EXPECT_FALSE(contains(h, "<h2>Clips</h2>")) << damaged;
    EXPECT_FALSE(contains(h, "Camera ")) << damaged;
  }
  // Leaving the card flag and the clips out must give the same page, byte for byte, as passing
  // them empty.
  EXPECT_EQ(plain, mk::write_offload_report(row, o, std::nullopt, "studio-pc", std::nullopt, nullptr));
}

// Whether the report speaks of a card or a folder is what the offload recorded at its start
// in its card file; only a file from before that was kept leaves it to the source path.
TEST(ReportFiles, CardOrFolderComesFromTheCardFileKeptAtTheStart) {
  TempDir dir;
  const std::string offloads = (dir / "offloads").string();
  const std::string plain_folder = (dir / "was-a-card").string();  // a card no longer mounted
  fs::create_directories(plain_folder);
  const std::string card_path = offloads + "/" + report_row().id + ".card.json";
  constexpr const char* kFolderWords = "This was a folder, not a whole card";
  struct Case {
    std::string source;
    std::optional<std::string> card_file;  // none: no card file at all
    bool card;
  };
  const std::string listing = R"("identity":{"volumeName":"A001"},"listing":[])";
  // A recorded true or false wins over the path in both directions: an ordinary folder can be a
  // card and /Volumes/A001 a folder. A flag that is a string instead of a boolean counts as not
  // recorded, so the path decides again.
  const std::vector<Case> cases = {
      {plain_folder, "{\n  \"wholeVolume\": true,\n  " + listing + "}", true},
      {plain_folder, "{\"wholeVolume\":false," + listing + "}", false},
      {"/Volumes/A001", "{\"wholeVolume\":false," + listing + "}", false},
      // From before the flag was kept, missing or unreadable: the path decides, as it did.
      {"/Volumes/A001", "{" + listing + "}", true},
      {plain_folder, "{" + listing + "}", false},
      {"E:\\", std::nullopt, true},
      {plain_folder, std::nullopt, false},
      {"/Volumes/A001", "{\"wholeVolume\":\"yes\"," + listing + "}", true},
      {"/Volumes/A001", "not json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " | " + c.card_file.value_or("(no card file)"));
    // Every case has the same offload id and so the same card file; one left from the case before
    // would decide the cases that have none.
    fs::remove(card_path);
    if (c.card_file) write_file(card_path, *c.card_file);
    auto paths = mk::write_report_file_rows(offloads, report_row(c.source), report_outcome({}));
    ASSERT_EQ(paths.size(), 2u);
    const std::string html = read_file(paths[0]);
    // The three checks go together so that a page can't mix the two, for example by greeting a
    // card and then giving the folder verdict.
    EXPECT_EQ(contains(html, kFolderWords), !c.card);
    EXPECT_EQ(contains(html, "class=\"muted\">Card <b>"), c.card);
    EXPECT_EQ(contains(html, "<b>Safe to format.</b>"), c.card);
  }
  // No answer is kept apart from false: false means a folder was recorded, while an empty result
  // sends the caller back to the source path.
  EXPECT_EQ(mk::read_card_whole_volume((dir / "none.card.json").string()), std::nullopt);
  EXPECT_EQ(mk::read_card_whole_volume(plain_folder), std::nullopt);  // a folder in its place
}

TEST(ReportBranding, JsonForm) {
  auto read = [](const std::string& t) { return mk::strict::from_text<mk::ReportBranding>(t); };
  auto only_company = read(R"({"company":"Q"})");
  ASSERT_TRUE(only_company);
  EXPECT_EQ(*only_company, (mk::ReportBranding{"Q", std::nullopt}));
  // A missing company reads as an empty name, a null logo as none, and unknown keys are passed
  // over.
  auto null_logo = read(R"({"logo":null,"extra":[1]})");
  ASSERT_TRUE(null_logo);
  EXPECT_EQ(*null_logo, (mk::ReportBranding{"", std::nullopt}));
  nlohmann::ordered_json j;
  // The ordered JSON type keeps the keys as they were added, so the text can be compared exactly.
  // A missing logo is written as null and not left out.
  to_json(j, *null_logo);
  EXPECT_EQ(j.dump(), R"({"company":"","logo":null})");
  EXPECT_FALSE(read(R"({"company":7})"));
  // Null is accepted for the logo but not for the company, which must be text or absent. A key
  // given twice is refused as well, instead of one value quietly winning.
  EXPECT_FALSE(read(R"({"company":null})"));
  EXPECT_FALSE(read(R"({"logo":5})"));
  EXPECT_FALSE(read(R"({"company":"a","company":"b"})"));
}
