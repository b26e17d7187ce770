#pragma once
// Captions that cameras, phones and old photo software write without saying anything about
// the picture ("OLYMPUS DIGITAL CAMERA", "SONY DSC", a file path, the camera's own name), told
// apart from real captions so that none of them is taken for one.
#include <string>
#include <string_view>

namespace mk {

// `caption` trimmed of Unicode white space, or "" when it is camera boilerplate: fewer than
// three letters (Unicode Alphabetic), a path-like text, one of the known stock phrases, a
// text in angle brackets, one to five words that repeat `camera` (make and model joined by
// one space), or one to five words in capitals opening with a camera brand and holding a
// digit. Never fails.
std::string clean_camera_text(std::string_view caption, std::string_view camera);

}  // namespace mk
