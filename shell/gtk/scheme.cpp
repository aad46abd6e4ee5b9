// The local scheme: embedded pages answered from the asset table.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend.hpp"

namespace shell::gtk {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

// Looked up with the key's extension lowercased and dot included; an extension missing from the
// table gets application/octet-stream.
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

// Only a dot after the last slash starts an extension: "/v1.2/readme" has its dot inside a
// directory name and gets octet-stream, while "/img/Logo.PNG" becomes ".png" and image/png.
// "a.tar.gz" is looked up as ".gz".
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

// Strips spaces, tabs and line ends from both sides; text made only of these gives an empty
// string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The configured policy with the page's script and style hashes added to script-src and
// style-src (a missing directive starts from default-src, so adding hashes never widens it).
std::string page_policy(std::string_view policy, const std::vector<CspHash>& hashes) {
  // Split on ';' with empty pieces dropped, so "default-src 'self';; img-src *;" gives two
  // directives; "start <= size" lets the piece after the last ';' in.
  std::vector<std::string> directives;
  for (std::size_t start = 0; start <= policy.size();) {
    const auto end = std::min(policy.find(';', start), policy.size());
    if (auto directive = trim(policy.substr(start, end - start)); !directive.empty())
      directives.push_back(std::move(directive));
    start = end + 1;
  }
  // Matches a directive by its first word only, exactly and case-sensitively; a directive with no
  // sources compares as a whole.
  auto find = [&](std::string_view name) -> std::string* {
    for (auto& directive : directives) {
      const auto space = directive.find(' ');
      if (std::string_view(directive).substr(0, space) == name) return &directive;
    }
    return nullptr;
  };
  for (const auto& [kind, name] : {std::pair{CspHash::Kind::Script, "script-src"},
                                   std::pair{CspHash::Kind::Style, "style-src"}}) {
    // Each matching hash adds " <hash>", so the text can be appended to a directive's source list
    // as it is.
    std::string added;
    for (const CspHash& hash : hashes)
      if (hash.kind == kind) added += " " + hash.hash;
    if (added.empty()) continue;
    std::string* directive = find(name);
    // With no directive of this name, it is added with default-src's sources: "default-src 'self'
    // https:" and one script hash gives "script-src 'self' https: <hash>". Without default-src it
    // starts from " 'self'".
    if (!directive) {
      const std::string* fallback = find("default-src");
      std::string sources = fallback ? fallback->substr(std::string_view("default-src").size())
                                     : std::string(" 'self'");
      directives.push_back(std::string(name) + sources);
      directive = &directives.back();
    }
    *directive += added;
  }
  std::string out;
  // Rejoined with "; " between directives and none at the end.
  for (const auto& directive : directives) out += (out.empty() ? "" : "; ") + directive;
  return out;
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
  // Marking the scheme secure and CORS-enabled lets its pages count as secure contexts and be
  // fetched cross-origin under CORS.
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
  // Only the configured local host is served from the assets; an unparsable URI or any other host
  // falls through to the 404 below.
  const bool local_host = [&] {
    g_autofree char* host = nullptr;
    if (!g_uri_split(uri, G_URI_FLAGS_NONE, nullptr, nullptr, &host, nullptr, nullptr, nullptr,
                     nullptr, nullptr))
      return false;
    return host && std::string_view(host) == detail::Core::kLocalHost;
  }();
  std::optional<Assets::Page> page;
  const Context& context = core_->context();
  // A request without a path is resolved as the root "/".
  if (local_host) page = context.assets.resolve(path ? path : "/");
  std::string policy;
  if (page) {
    type = mime_type_for(page->key);
    // The policy header goes only on HTML pages, and only when a policy is configured; other
    // assets are sent without one.
    if (context.config.csp && type.starts_with("text/html"))
      policy = page_policy(*context.config.csp, context.assets.csp_hashes(page->key));
    body = std::move(page->bytes);
  } else {
    status = 404;
    reason = "Not Found";
    type = "text/plain; charset=utf-8";
    body = "not found";
  }

  // The body moves to the heap so the GBytes can point at it without copying; the free function
  // deletes it once the last reference to the bytes is dropped.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The memory stream holds its own reference to the bytes, so the body stays alive while WebKit
  // reads it.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  if (!policy.empty()) {
    // The response takes the headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace shell::gtk
