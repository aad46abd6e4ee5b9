// The local scheme: embedded pages answered from the asset table.
#include <string>
#include <string_view>

#include "backend.hpp"

namespace shell::gtk {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

constexpr MimeEntry kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".pdf", "application/pdf"},
};

std::string_view mime_type_for(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string extension(key.substr(dot));
  for (char& c : extension) c = static_cast<char>(g_ascii_tolower(c));
  for (const auto& entry : kMimeTypes)
    if (entry.extension == extension) return entry.type;
  return "application/octet-stream";
}

}  // namespace

void GtkBackend::register_local_scheme() {
  const std::string scheme(detail::Core::kLocalScheme);
  webkit_web_context_register_uri_scheme(
      context_.get(), scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        self->answer_local_request(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkBackend::answer_local_request(WebKitURISchemeRequest* request) {
  std::string body;
  int status = 200;
  const char* reason = "OK";
  std::string type;

  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const bool local_host = [&] {
    g_autofree char* host = nullptr;
    if (!g_uri_split(uri, G_URI_FLAGS_NONE, nullptr, nullptr, &host, nullptr, nullptr, nullptr,
                     nullptr, nullptr))
      return false;
    return host && std::string_view(host) == detail::Core::kLocalHost;
  }();
  std::optional<Assets::Page> page;
  if (local_host) page = core_->context().assets.resolve(path ? path : "/");
  if (page) {
    type = mime_type_for(page->key);
    body = std::move(page->bytes);
  } else {
    status = 404;
    reason = "Not Found";
    type = "text/plain; charset=utf-8";
    body = "not found";
  }

  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace shell::gtk
