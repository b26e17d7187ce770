#pragma once
// The promises of offload/io/io.h that every Io keeps, as one suite. Each test program that
// holds an Io to them compiles io_contract_test.cpp and defines io_under_test(); the suite's
// tests then run against that Io alone (posix_io natively, windows_io under Wine).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "offload/io/io.h"

namespace mk::contract {

// What the suite needs from the system beside the Io itself: scratch folders and the few
// changes no Io operation makes.
struct IoUnderTest {
  const Io* io = nullptr;
  char separator = '/';
  // A new empty folder for one test, as a native path; removed (read-only files included)
  // by remove_folder.
  std::function<std::string()> make_folder;
  std::function<void(const std::string&)> remove_folder;
  // Marks the file read-only the system's own way.
  std::function<void(const std::string&)> make_read_only;
  // Writes `bytes` at the end of the file through a handle of its own, not opened to append.
  std::function<void(const std::string& path, const std::string& bytes)> write_at_end_elsewhere;
  // A symbolic link to a folder; false when this system makes none.
  std::function<bool(const std::string& link, const std::string& target)> make_folder_link;
};

// Defined once by each test program that runs the suite.
const IoUnderTest& io_under_test();

class IoContract : public ::testing::Test {
 protected:
  void SetUp() override { root_ = io_under_test().make_folder(); }
  void TearDown() override { io_under_test().remove_folder(root_); }

  const Io& io() const { return *io_under_test().io; }
  const std::string& root() const { return root_; }
  // The native path of "/"-joined `rel` below the test's folder.
  std::string at(const std::string& rel) const {
    std::string p = root_ + io_under_test().separator + rel;
    for (char& c : p) c = c == '/' ? io_under_test().separator : c;
    return p;
  }
  bool exists(const std::string& rel) const { return io().metadata(at(rel)).value().has_value(); }
  // A file `rel` holding `bytes`, made through the Io with its folders.
  void put(const std::string& rel, const std::string& bytes) const {
    const std::string path = at(rel);
    const auto cut = path.find_last_of(io_under_test().separator);
    ASSERT_TRUE(io().create_dir_all(path.substr(0, cut)).has_value());
    auto w = io().create_new(path);
    ASSERT_TRUE(w.has_value()) << w.error().words();
    ASSERT_TRUE((*w)->write_all(bytes).has_value());
  }

 private:
  std::string root_;
};

}  // namespace mk::contract
