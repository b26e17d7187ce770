// The window's two schemes: the page's own files, and the local files the page shows, each
// answered from what was opened and checked.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gio/gunixinputstream.h>

#include "common/text.h"
#include "shell/gtk/gtk_window.h"
#include "shell/page_assets.h"

namespace mk {

namespace {

GQuark error_quark() { return g_quark_from_static_string("mavikord-shell"); }

void finish_error(WebKitURISchemeRequest* req, int code, const std::string& text) {
  GError* err = g_error_new_literal(error_quark(), code, text.c_str());
  webkit_uri_scheme_request_finish_error(req, err);
  g_error_free(err);
}

// WebKit takes the scheme response's content type as the bare MIME type: with parameters
// ("text/css; charset=utf-8") under nosniff, it refuses the stylesheet.
std::string bare_mime(const std::string& mime) {
  auto cut = mime.find(';');
  std::string out = mime.substr(0, cut);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void finish_bytes(WebKitURISchemeRequest* req, std::string bytes, const std::string& mime,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* heap = new std::string(std::move(bytes));
  GBytes* b = g_bytes_new_with_free_func(heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(b)));
  webkit_uri_scheme_response_set_content_type(resp, bare_mime(mime).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own the response takes its type from them, not from the line above.
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership of h
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(b);
}

// The part of "scheme://localhost/<rest>" after the host, or none for another host.
std::optional<std::string> path_after_host(const char* uri, std::string_view scheme) {
  std::string_view u = uri ? uri : "";
  std::string prefix = std::string(scheme) + "://localhost/";
  if (!u.starts_with(prefix)) return std::nullopt;
  std::string_view rest = u.substr(prefix.size() - 1);
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  return std::string(rest);
}
}  // namespace

bool is_page_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

void GtkShellCallbacks::page_scheme(WebKitURISchemeRequest* req, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  auto path = path_after_host(webkit_uri_scheme_request_get_uri(req), kPageScheme);
  if (!path) return finish_error(req, 404, "No such page file.");
  auto asset = page_asset(self->ctx_.assets, *path);
  if (!asset) return finish_error(req, 404, "No such page file.");
  std::vector<std::pair<std::string, std::string>> headers = {{"X-Content-Type-Options", "nosniff"}};
  if (asset->mime.starts_with("text/html")) {
    asset->bytes = insert_into_head(std::move(asset->bytes), csp_meta(self->ctx_.config.csp));
    headers.emplace_back("Content-Security-Policy", self->ctx_.config.csp);
  }
  finish_bytes(req, std::move(asset->bytes), asset->mime, headers);
}

void GtkShellCallbacks::asset_scheme(WebKitURISchemeRequest* req, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  auto rest = path_after_host(webkit_uri_scheme_request_get_uri(req), kAssetScheme);
  if (!rest) return finish_error(req, 404, "No such file.");
  auto path = percent_decode(rest->substr(1));
  if (!path) return finish_error(req, 400, path.error());
  // What is read is the file that was opened and checked, whatever is swapped on disk meanwhile.
  auto opened = self->scope_.open(*path);
  if (!opened) return finish_error(req, 403, opened.error());
  const auto size = static_cast<gint64>(opened->size());
  const std::string mime = mime_type_for(opened->real().string());
  GInputStream* in = g_unix_input_stream_new(opened->release(), TRUE);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, size);
  webkit_uri_scheme_response_set_content_type(resp, bare_mime(mime).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  for (const auto& [name, value] : asset_response_headers(mime)) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership of h
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(in);
}

}  // namespace mk
