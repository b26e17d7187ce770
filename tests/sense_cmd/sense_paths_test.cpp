// The models folder and the shipped runtime as every on-device AI command records them.
#include "sense_cmd/sense_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sense/runtime.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

TEST(SensePaths, ModelsFolderAndShippedRuntime) {
  test::TempDir tmp;
  ::unsetenv("MAVIKORD_ONNXRUNTIME");
  ::unsetenv("ZARIM_ONNXRUNTIME");
  ::unsetenv("MAVIKORD_MODELS");
  ::setenv("MAVIKORD_RESOURCE_DIR", (tmp / "resources").c_str(), 1);
  Folders folders;
  folders.app_data = tmp / "data";

  // No shipped runtime, no models folder yet: the folder is still answered and recorded.
  EXPECT_EQ(resolve_sense_paths(folders), tmp / "data" / "models");
  EXPECT_FALSE(sense::models_dir());
  fs::create_directories(tmp / "data" / "models");
  EXPECT_EQ(sense::models_dir(), tmp / "data" / "models");
  EXPECT_FALSE(sense::locate_onnxruntime());

  const fs::path shipped = tmp / "resources" / "onnxruntime" / "libonnxruntime.so.1";
  fs::create_directories(shipped.parent_path());
  test::write_file(shipped, "x");
  test::write_file(tmp / "data" / "models" / "libonnxruntime.so.1", "y");
  resolve_sense_paths(folders);
  EXPECT_EQ(sense::locate_onnxruntime()->path, shipped);

  // The shipped file gone, the cell keeps it; a folder without app data keeps the models cell.
  fs::remove(shipped);
  ::setenv("MAVIKORD_RESOURCE_DIR", (tmp / "elsewhere").c_str(), 1);
  folders.app_data.reset();
  ::setenv("HOME", "", 1);
  ::unsetenv("XDG_DATA_HOME");
  if (!folders.app_data_dir()) {
    EXPECT_FALSE(resolve_sense_paths(folders));
    EXPECT_EQ(sense::models_dir(), tmp / "data" / "models");
  }
  fs::create_directories(tmp / "env-models");
  ::setenv("MAVIKORD_MODELS", (tmp / "env-models").c_str(), 1);
  EXPECT_EQ(sense::models_dir(), tmp / "env-models");
  ::setenv("MAVIKORD_MODELS", (tmp / "data" / "models" / "libonnxruntime.so.1").c_str(), 1);
  EXPECT_EQ(sense::models_dir(), tmp / "data" / "models");
  ::setenv("MAVIKORD_MODELS", "\xFF\xFE", 1);
  EXPECT_EQ(sense::models_dir(), tmp / "data" / "models");
  ::unsetenv("MAVIKORD_MODELS");
  ::unsetenv("MAVIKORD_RESOURCE_DIR");
}

}  // namespace
}  // namespace mk
