// The window's two schemes: the page's own files, and the local files the page shows, each
// answered from what was opened and checked.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gio/gunixinputstream.h>
#include <glib-unix.h>

#include "common/text.h"
#include "shell/asset_read.h"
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

namespace {

// A picture request waiting for its file's open, on the event loop: whichever of the open's
// answer and its time limit comes first finishes the request; the other is removed.
struct PendingAsset {
  WebKitURISchemeRequest* req;
  std::unique_ptr<AssetRead> read;
  guint watch = 0, timer = 0;

  void finish() {
    if (watch) g_source_remove(watch);
    if (timer) g_source_remove(timer);
    g_object_unref(req);
    delete this;
  }
};

void respond_opened(WebKitURISchemeRequest* req, AssetRead& read) {
  const std::string mime = read.mime();
  if (!read.ask(0, read.size())) return finish_error(req, 500, "The file couldn't be read.");
  // The bytes come on the read's socket as its thread reads them: WebKit takes them from the
  // loop without ever waiting on the drive.
  GInputStream* in = g_unix_input_stream_new(read.release(), TRUE);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(read.size()));
  webkit_uri_scheme_response_set_content_type(resp, bare_mime(mime).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  for (const auto& [name, value] : asset_response_headers(mime)) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership of h
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(in);
}

// Finishes `req` from what its read has said; false while it has said nothing yet.
bool answer_read(WebKitURISchemeRequest* req, AssetRead& read) {
  switch (read.poll()) {
    case AssetRead::State::waiting:
      return false;
    case AssetRead::State::opened:
      respond_opened(req, read);
      return true;
    case AssetRead::State::refused:
      finish_error(req, 403, read.sentence());
      return true;
    case AssetRead::State::unanswered:
      finish_error(req, 503, read.sentence());
      return true;
  }
  return true;
}

}  // namespace

void GtkShellCallbacks::asset_scheme(WebKitURISchemeRequest* req, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  auto rest = path_after_host(webkit_uri_scheme_request_get_uri(req), kAssetScheme);
  if (!rest) return finish_error(req, 404, "No such file.");
  auto path = percent_decode(rest->substr(1));
  if (!path) return finish_error(req, 400, path.error());
  // WebKit asks on the window's event loop: the file is opened and read on a thread of its
  // own, so a picture on a drive that hangs holds up neither the page, the menus nor a SIGTERM.
  // What is read is the file that was opened and checked, whatever is swapped on disk meanwhile.
  auto read = std::make_unique<AssetRead>(self->scope_, *path);
  if (answer_read(req, *read)) return;
  auto* pending = new PendingAsset{req, std::move(read)};
  g_object_ref(req);
  pending->watch = g_unix_fd_add(
      pending->read->socket(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer d) -> gboolean {
        auto* p = static_cast<PendingAsset*>(d);
        if (!answer_read(p->req, *p->read)) return G_SOURCE_CONTINUE;
        p->watch = 0;
        p->finish();
        return G_SOURCE_REMOVE;
      },
      pending);
  pending->timer = g_timeout_add(
      static_cast<guint>(kAssetOpenLimit.count()),
      [](gpointer d) -> gboolean {
        auto* p = static_cast<PendingAsset*>(d);
        p->timer = 0;
        if (!answer_read(p->req, *p->read)) finish_error(p->req, 503, p->read->give_up());
        p->finish();
        return G_SOURCE_REMOVE;
      },
      pending);
}

}  // namespace mk
