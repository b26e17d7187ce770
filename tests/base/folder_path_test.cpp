// The one rule for "the same folder": the form every caller compares in, and where names
// that differ only in case are two folders.
#include "base/folder_path.h"

#include <gtest/gtest.h>

namespace mk {
namespace {

TEST(FolderPath, OneNormalFormAndOneComparison) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
    const char* normal_a;
  };
  const Case cases[] = {
      {"/media/x/Backup", "/media/x/Backup", true, "/media/x/Backup"},
      {"/media/x/Backup/", "/media/x/Backup", true, "/media/x/Backup"},
      {"/media//x/./Backup//", "/media/x/Backup", true, "/media/x/Backup"},
      {"/", "//", true, "/"},
      {"/./", "/", true, "/"},
      // This computer's own drives keep "Backup" and "backup" apart.
      {"/media/x/backup", "/media/x/Backup", false, "/media/x/backup"},
      // ".." is not resolved: a link may stand between.
      {"/media/x/a/../Backup", "/media/x/Backup", false, "/media/x/a/../Backup"},
      // A backslash is part of a name here, not a separator.
      {"/media/x\\Backup", "/media/x/Backup", false, "/media/x\\Backup"},
      {"media/x", "/media/x", false, "media/x"},
      {"", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(same_folder(c.a, c.b), c.same);
    EXPECT_EQ(same_folder(c.b, c.a), c.same);
    EXPECT_EQ(normal_folder_path(c.a), c.normal_a);
    EXPECT_EQ(same_folder(normal_folder_path(c.a), c.b), c.same);
    // The value made once at the door compares the same way, without splitting again.
    EXPECT_EQ(FolderPath(c.a).str(), c.normal_a);
    EXPECT_EQ(same_folder(FolderPath(c.a), FolderPath(c.b)), c.same);
  }
}

TEST(FolderPath, InsideByWholeNamesOnly) {
  struct Case {
    const char* inner;
    const char* outer;
    bool inside;
  };
  const Case cases[] = {
      {"/media/x/Backup/Day 1", "/media/x/Backup/", true},
      {"/media/x/Backup", "/media/x//Backup", true},
      {"/media/x", "/", true},
      {"/", "/", true},
      {"/media/x/Backup2", "/media/x/Backup", false},
      {"/media/x", "/media/x/Backup", false},
      {"/media/x/backup/a", "/media/x/Backup", false},
      {"media/x/a", "/media/x", false},
      {"/media/x", "media", false},
      {"media/x", "media", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inner) + " in " + c.outer);
    EXPECT_EQ(folder_inside(c.inner, c.outer), c.inside);
    EXPECT_EQ(folder_inside(FolderPath(c.inner), FolderPath(c.outer)), c.inside);
  }
  EXPECT_EQ(without_trailing_slashes("/a/b///"), "/a/b");
  EXPECT_EQ(without_trailing_slashes("///"), "/");
  EXPECT_EQ(without_trailing_slashes(""), "");
}

}  // namespace
}  // namespace mk
