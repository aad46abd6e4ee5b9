// Downloads: the window's download hook decides where a file goes and hears how it ended.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "backend.hpp"
#include "download_files.hpp"
#include "downloads.hpp"
#include "quirks.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kDownloadKey = "shell-download";

struct DownloadState {
  GtkBackend* backend = nullptr;
  std::string label;
  DownloadHook hook;
  std::optional<web::Url> url;
  std::filesystem::path destination;   // as chosen; files->destination() holds the one reserved
  std::optional<DownloadFiles> files;  // once the destination is reserved
  bool denied = false;
  bool failed = false;
};

DownloadState* download_state(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
}

bool call_hook(DownloadState& d, DownloadEvent& event) {
  if (!d.hook || !*d.hook || d.label.empty()) return true;
  auto window = d.backend->window_handle(d.label);
  if (!window) return true;
  return (*d.hook)(*window, event);
}

// The download's address, known once its response is (not yet at "download-started" for a
// converted navigation).
std::optional<web::Url> download_url(WebKitDownload* download) {
  const char* uri = nullptr;
  if (WebKitURIRequest* request = webkit_download_get_request(download))
    uri = webkit_uri_request_get_uri(request);
  if ((!uri || !*uri) && webkit_download_get_response(download))
    uri = webkit_uri_response_get_uri(webkit_download_get_response(download));
  if (!uri || !*uri) return std::nullopt;
  auto url = web::Url::parse(uri);
  if (!url) return std::nullopt;
  return std::move(*url);
}

// Only when no hook named the file.
constexpr const char* kFallbackName = "download";

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadState* d = download_state(download);
  if (!d) return FALSE;
  std::filesystem::path dir;
  if (auto downloads = d->backend->downloads_dir())
    dir = *downloads;
  else {
    std::error_code ec;
    dir = std::filesystem::current_path(ec);
  }
  // WebKit suggests "" for names such as "..", "." and "...": the hook names the file then.
  std::filesystem::path destination = proposed_destination(dir, suggested ? suggested : "");
  d->url = download_url(download);
  if (d->url) {
    DownloadEvent event{DownloadEvent::Kind::Requested, *d->url, destination, std::nullopt, false};
    if (!call_hook(*d, event)) {
      d->denied = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    destination = event.destination;
  }
  const auto name = destination.filename();
  if (name.empty() || name == "." || name == "..") destination.replace_filename(kFallbackName);
  d->destination = destination;
  // See quirks::kDownloadFiles: the name is held before the next download's hook looks, and
  // WebKit never gets a path that the shell did not make itself.
  auto files = DownloadFiles::reserve(destination);
  if (!files) {
    d->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  d->files.emplace(std::move(*files));
  // The temporary exists (empty, the shell's own) so that no other name can be it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, d->files->temporary().c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  if (DownloadState* d = download_state(download)) d->failed = true;
}

// "failed" does not catch every body that ended early (see
// quirks::kTruncatedChunkedBodyLooksComplete), so a body short of the length its response
// announced counts as failed whatever WebKit says. A decoded body's length cannot be compared
// with the encoded length in the header, so only an unencoded body is measured.
bool arrived_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  const guint64 expected = webkit_uri_response_get_content_length(response);
  if (expected == 0) return false;
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  }
  return webkit_download_get_received_data_length(download) < expected;
}

void on_finished(WebKitDownload* download, gpointer) {
  DownloadState* d = download_state(download);
  if (!d) return;
  d->backend->untrack_download(download);
  if (d->denied) return;
  if (!d->url) d->url = download_url(download);
  // See quirks::kDownloadFinishedAfterFailed.
  bool success = d->files && !d->failed && !arrived_short(download);
  if (d->files) {
    if (success) success = d->files->commit().has_value();
    if (!success) d->files->discard();
  }
  if (!d->url) return;
  // Where the bytes are: the reservation or the commit may have numbered the chosen name.
  const std::filesystem::path& saved = d->files ? d->files->destination() : d->destination;
  DownloadEvent event{DownloadEvent::Kind::Finished, *d->url, saved, std::nullopt, success};
  if (!saved.empty()) event.path = saved;
  (void)call_hook(*d, event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  auto* d = new DownloadState;
  d->backend = backend;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    if (auto state = backend->find_by_view(view)) {
      d->label = state->label();
      d->hook = state->options.download;
    }
  }
  g_object_set_data_full(G_OBJECT(download), kDownloadKey, d,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  backend->track_download(download);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

bool download_unshowable(WebKitResponsePolicyDecision* response) {
  // See quirks::kUnshowableResponseIsDropped.
  if (webkit_response_policy_decision_is_mime_type_supported(response)) return false;
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(response));
  return true;
}

void GtkBackend::track_download(WebKitDownload* download) {
  downloads_.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
}

void GtkBackend::untrack_download(WebKitDownload* download) {
  std::erase_if(downloads_, [&](const auto& d) { return d.get() == download; });
}

// WebKit removes its own files of a download that the program's end cuts short, and never
// emits "finished" for it; the placeholder is the shell's to remove.
void GtkBackend::discard_unfinished_downloads() {
  for (const auto& download : std::exchange(downloads_, {}))
    if (DownloadState* d = download_state(download.get()); d && d->files) d->files->discard();
}

void GtkBackend::connect_download_signals() {
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
}

}  // namespace shell::gtk
