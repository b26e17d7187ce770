/*
 * Builds the table of facility commands a page may call and answers each call against it.
 * build_access_table expands the capability list, through the default sets where an entry ends in
 * "default", into keys such as "plugin:window|close", each holding one grant for local pages in
 * the listed windows. check_access looks plugin commands up by that key, while program commands,
 * which have no entry, are judged by origin, window and the table's app_acl flag. Both routes
 * compare window labels with label_matches. The finished table is only read here, so the checks
 * keep no state between calls.
 */
#include "app/permissions.h"

#include <utility>

namespace mk {

namespace {

struct DefaultSet {
  std::string_view facility;  // "core:window", "dialog"
  std::vector<std::string_view> permissions;
};

// The facilities' default permission sets, in their stored order.
const std::vector<DefaultSet>& default_sets() {
  static const std::vector<DefaultSet> sets = {
      {"core:app", {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
                    "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu", {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
                     "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
                     "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled",
                     "allow-set-enabled", "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
                     "allow-set-as-help-menu-for-nsapp", "allow-is-checked", "allow-set-checked",
                     "allow-set-icon"}},
      {"core:path", {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
                     "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:tray", {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
                     "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
                     "allow-set-icon-as-template", "allow-set-icon-with-as-template",
                     "allow-set-show-menu-on-left-click"}},
      {"core:webview", {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                        "allow-internal-toggle-devtools"}},
      {"core:window", {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
                       "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
                       "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
                       "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
                       "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
                       "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position",
                       "allow-theme", "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
                       "allow-internal-toggle-maximize"}},
      {"dialog", {"allow-message", "allow-save", "allow-open"}},
      {"process", {"allow-exit", "allow-restart"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  return sets;
}

// The capability the program grants its own page: "core:default" and the rest.
const std::vector<std::string_view>& capability_permissions() {
  static const std::vector<std::string_view> perms = {
      "core:default",
      "core:window:allow-close", "core:window:allow-destroy", "core:window:allow-set-focus",
      "core:window:allow-set-fullscreen", "core:window:allow-set-title",
      "core:window:allow-request-user-attention",
      "core:webview:allow-create-webview-window",
      "dialog:default", "process:default", "updater:default",
  };
  return perms;
}

// Unlike the function-local lists above, this vector and kWindowPatterns are filled during static
// initialisation, so the table must not be built or asked from another file's static initialiser.
// The order of the names has no effect on the result, since the table is a sorted map.
const std::vector<std::string_view> kCoreDefault = {"core:path", "core:event", "core:window", "core:webview",
                                                    "core:app", "core:image", "core:resources", "core:menu",
                                                    "core:tray"};

// Used twice: grant copies these patterns into each table entry, and check_access reads them
// directly for program commands. A change here therefore moves both kinds of command together.
const std::vector<std::string> kWindowPatterns = {"job-*", "main"};

// "core:window" -> "window"; "dialog" -> "dialog".
std::string_view facility_key(std::string_view facility) {
  return facility.starts_with("core:") ? facility.substr(5) : facility;
}

// "allow-set-title" -> "set_title"; the dialog's ask and confirm are its message command.
std::string command_of(std::string_view facility, std::string_view permission) {
  // Drops the six characters of "allow-". The caller must have checked that prefix, because substr
  // throws on a name shorter than that.
  std::string name(permission.substr(6));
  for (char& c : name)
    if (c == '-') c = '_';
  if (facility == "dialog" && (name == "ask" || name == "confirm")) name = "message";
  return name;
}

void grant(AccessTable& t, std::string_view facility, std::string_view permission) {
  // Names without the "allow-" prefix add nothing to the table and raise no error.
  if (!permission.starts_with("allow-")) return;
  std::string key = "plugin:" + std::string(facility_key(facility)) + "|" + command_of(facility, permission);
  // The lookup creates an empty list for a new key, so the test below means "first grant of this
  // command". A command named both in a default set and on its own still ends up with one entry.
  auto& grants = t.granted[key];
  if (grants.empty()) grants.push_back({PageOrigin::local, kWindowPatterns});
}

// A facility with no set of that name leaves the table as it was, so a misspelt name shows up only
// later, as refused calls.
void grant_default(AccessTable& t, std::string_view facility) {
  for (const auto& set : default_sets())
    if (set.facility == facility)
      for (auto p : set.permissions) grant(t, facility, p);
}

}  // namespace

AccessTable build_access_table() {
  AccessTable t;
  for (std::string_view id : capability_permissions()) {
    // Handled before the split below, which would turn it into facility "core" with "default". No
    // set has that name, so nothing would be granted.
    if (id == "core:default") {
      for (auto f : kCoreDefault) grant_default(t, f);
      continue;
    }
    // "<facility>:default" or "<facility>:allow-…", where the facility may itself hold a colon.
    auto cut = id.rfind(':');
    // For "core:window:allow-close" the last colon is at 11, giving "core:window" and
    // "allow-close", which grant files under "plugin:window|close".
    std::string_view facility = id.substr(0, cut), perm = id.substr(cut + 1);
    if (perm == "default") grant_default(t, facility);
    else grant(t, facility, perm);
  }
  return t;
}

// Takes "job-*" against "job-7" as follows: four characters match, the star is noted with an empty
// run, then the mismatch at "7" lengthens the run by one and both sides are used up. "job-"
// matches as well, because a run may be empty.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last "*".
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    // Tested before the plain comparison, so that a "*" inside the label cannot use up the
    // pattern's star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Gives the last star one more character of the label and retries the pattern from just
      // behind it. mark only grows, so the loop must end.
      p = star + 1;
      l = ++mark;
    } else {
      // A mismatch with no star before it is final: "main" refuses "main2" here, once the pattern
      // has run out.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over means the label was too short, as with "main" against "mai".
  return p == pattern.size();
}

Status check_access(const AccessTable& table, std::string_view command, std::string_view window,
                    PageOrigin origin) {
  // One text serves every cause, so the caller cannot tell an unknown facility command from a
  // wrong window or origin.
  auto refuse = [&] { return fail("Command " + std::string(command) + " not allowed by ACL"); };
  auto window_granted = [&] {
    for (const auto& p : kWindowPatterns)
      if (label_matches(p, window)) return true;
    return false;
  };
  if (!command.starts_with("plugin:")) {
    // Only the page's own windows carry the bridge; a report window never calls anything.
    if (origin == PageOrigin::local && !table.app_acl && window_granted()) return ok();
    return refuse();
  }
  // The map's transparent comparison lets this search by string_view without building a string.
  auto it = table.granted.find(command);
  if (it == table.granted.end()) return refuse();
  for (const auto& g : it->second) {
    // Origin and window must fit within the same grant; an origin from one and a window from
    // another do not add up to permission.
    if (g.origin != origin) continue;
    for (const auto& p : g.windows)
      if (label_matches(p, window)) return ok();
  }
  return refuse();
}

}  // namespace mk
