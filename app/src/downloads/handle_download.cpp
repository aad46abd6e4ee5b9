/*
 * Handles both download phases from the shell. A requested download is redirected to a free,
 * cleaned name in the Downloads folder, and a finished one raises a notification only when it
 * succeeded.
 */
#include "commands/notification.hpp"
#include "downloads/download_name.hpp"
#include "korvanta.hpp"
#include "web/utf8.hpp"

namespace korvanta {

namespace {

void place(const shell::AppHandle& app, shell::DownloadEvent& event) {
  auto dir = app.downloads_dir();
  if (!dir) return;  // the shell's proposal stands
  // Chosen, then cleaned, then numbered: a taken "rapor.pdf" becomes "rapor (1).pdf".
  auto name = downloads::clean_name(downloads::choose_name(event.destination, event.url));
  event.destination = downloads::free_path(*dir, name);
}

void announce(const shell::AppHandle& app, const shell::DownloadEvent& event) {
  if (!event.success) return;
  std::string shown = "Dosya";
  // Without a path or a file name, the notice says "Dosya".
  if (event.path && !event.path->filename().empty()) {
    shown = web::to_utf8_lossy(event.path->filename().native());
  }
  show_notification(app, "İndirme tamamlandı", shown + " İndirilenler klasörüne kaydedildi.");
}

}  // namespace

bool handle_download(const shell::AppHandle& app, const shell::Window& webview,
                     shell::DownloadEvent& event) {
  (void)webview;
  if (event.kind == shell::DownloadEvent::Kind::Requested) {
    place(app, event);
  } else {
    announce(app, event);
  }
  return true;  // a download is never cancelled here
}

}  // namespace korvanta
