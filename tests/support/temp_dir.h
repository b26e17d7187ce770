#pragma once
// Private folders for one test, removed afterwards.
#include <filesystem>
#include <string>

namespace mk::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Points HOME, the XDG folders and MAVIKORD_SUPPORT_DIR into a fresh folder for the test's
// life, so no test reads or writes the real user's files. Restores them afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path app_data() const;  // where app files land
  std::filesystem::path support() const;

 private:
  TempDir dir_;
  struct Saved;
  Saved* saved_;
};

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);

}  // namespace mk::test
