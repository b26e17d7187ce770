#pragma once
// Handing links and files to the desktop: the default handler (the user's browser, mail
// program, the program for .html files) through xdg-open, and showing a file selected in the
// file manager. Each page command checks its text against a narrow rule first, so the page
// can only open what that command is for.
#include <string>
#include <string_view>

#include "base/result.h"

namespace mk {

// The maker's hosts and the support address. Built-in values, each replaceable through an
// environment variable: MAVIKORD_SITE_HOST, MAVIKORD_DOWNLOAD_HOST, MAVIKORD_SUPPORT_ADDRESS.
struct OpeningSettings {
  std::string site_host;        // a domain name without scheme, port or path
  std::string download_host;    // likewise
  std::string support_address;  // an e-mail address
};
OpeningSettings opening_settings();

// The rules, pure. Each answers nothing or its one refusal sentence, which names neither the
// link nor which part of the rule failed.
//
// A page of the site: begins with "https://<site host>/" or "https://<download host>/"
// (exact case) and holds no Unicode white space, no double quote, no backslash and no
// control character. Refusal: "Only <site host> pages can be opened from here."
Status check_site_url(std::string_view url, const OpeningSettings& settings);
// Any https link: begins with "https://" (exact case) and holds no white space, no quote
// (" or ') and no control character. Refusal: "Only https links can be opened."
Status check_https_url(std::string_view url);
// A mail to the support address: begins with "mailto:<support address>?", is at most 8000
// bytes and holds no line feed. Refusal: "Only a report to <support address> can be opened."
Status check_problem_report_url(std::string_view url, const OpeningSettings& settings);

// Opens `target` (a URL or a full path) with its default handler: runs the opener program
// (xdg-open found on PATH; MAVIKORD_OPENER names another, for tests) with `target` as its
// one argument, never through a shell. Waits briefly so that an opener that fails at once is
// reported: "This computer couldn't open <target> (error <code>)." with the opener's exit
// status; "Could not start <opener>: <error>." when it cannot be started at all. An opener
// still running after the wait has handed the target on and counts as success. The wait is
// a long wait (platform/long_wait.h): a pool's worker gives up its place in the lane for it.
// Safe for concurrent use by multiple threads.
Status shell_open(const std::string& target);

// Shows `path` selected in the file manager: org.freedesktop.FileManager1.ShowItems over the
// session bus (through gdbus, with a time limit); where no file manager answers, opens the
// nearest existing folder holding the path with shell_open. The path need not exist.
// Fails with "Bad file name" for a path holding a double quote or a NUL, or with the reason
// the folder could not be opened. Waiting for the file manager is a long wait, as above.
// Safe for concurrent use by multiple threads.
Status reveal_in_file_manager(const std::string& path);

// "file://" + the path with every byte but A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string file_uri(std::string_view path);

}  // namespace mk
