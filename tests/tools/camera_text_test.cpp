// Camera-written caption texts the photo scan tidies: boilerplate a camera writes goes, what a
// person wrote stays. The suite keeps the name it had beside the photo scan, so the test names
// stay as they were.
#include <gtest/gtest.h>

#include <vector>

#include "tools/camera_text.h"

namespace mk {
namespace {

TEST(PhotosHelpers, CleanCameraText) {
  struct C {
    const char* caption;
    const char* camera;
    const char* want;
  };
  for (const auto& c : std::vector<C>{
           {" OLYMPUS DIGITAL CAMERA ", "OLYMPUS E-M1", ""},
           {"  SONY DSC\u00A0", "", ""},
           {"DCIM\\100CANON\\IMG_0001.JPG", "", ""},
           {"C:\\Photos\\trip.jpg", "", ""},
           {"C:\\My Photos\\trip.jpg", "", "C:\\My Photos\\trip.jpg"},
           {"IMG_0001.JPG", "", "IMG_0001.JPG"},
           {"NIKON D850", "", ""},
           {"Nikon D850", "", "Nikon D850"},
           {"NIKON CAMERA", "", "NIKON CAMERA"},
           {"EOS R5", "Canon Canon EOS R5", ""},
           {"Canon", "Canon EOS R5", "Canon"},  // neither the whole camera name nor its ending
           {"<none>", "", ""},
           {"12", "", ""},
           {"1/250", "", ""},
           {"A1", "", ""},
           {"été", "", "été"},
           {"Sunset over the lake", " ", "Sunset over the lake"},
           {"one two three four five six canon", "canon", "one two three four five six canon"},
           {"ΣΟΝΥ", "", "ΣΟΝΥ"},
           // Letters are alphabetic characters of any script; three are needed.
           {"東京駅", "", "東京駅"},
           {"日本", "", ""},
           {"Straße", "", "Straße"},
           {"CANON EOS R5 ON THE BEACH", "", "CANON EOS R5 ON THE BEACH"},  // six words
           {"SONY ILCE-7M4", "", ""},
           {"SONY CAMERA", "", "SONY CAMERA"},
           {"Lake", " ", "Lake"},  // a blank camera text matches nothing
       })
    EXPECT_EQ(clean_camera_text(c.caption, c.camera), c.want) << c.caption;
}

}  // namespace
}  // namespace mk
