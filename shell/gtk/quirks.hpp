// WebKitGTK, libsoup and GTK behaviours that the backend works around, in one place.
//
// Each entry says where it was seen (Debian 12: WebKitGTK 2.50.6, libsoup 3.2.3, GTK 3.24) and
// when the workaround may go. An entry the code branches on is a function or a value the code
// reads; one that only shapes how the code is written is a comment headed by the name that the
// code's own comments cite ("see quirks::kName"). No upstream report is linked where none is
// known for certain.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <system_error>

namespace shell::gtk::quirks {

// WebKitGTK delivers script messages from every frame of a page, cross-origin iframes
// included, and tells the UI process only the top page's URI. The handler therefore lives in a
// script world of the shell's own, where only a relay injected into the top frame can see it.
// Seen: WebKitGTK 2.50.6. Remove when a script message carries its frame and that frame's
// origin, so that the handler can check the caller itself.
inline constexpr const char* kBridgeWorld = "shell-bridge";

// kDroppedReplyResolvesUndefined: the promise of a document that has left the frame (one not kept
// in the back/forward cache) still settles, in a relay whose `window` now names the next document;
// and a WebKitScriptMessageReply released without an answer resolves it with undefined rather than
// rejecting. So a reply the bridge drops natively still wakes the old relay: the relay itself
// must check that its document is still the frame's before it posts anything.
// Seen: WebKitGTK 2.50.6. The relay's check may go only when a dropped reply rejects and a
// departed document's promises no longer settle.

// kActiveUriLeadsCommit: webkit_web_view_get_uri() is the active URI: when the application
// navigates a window (webkit_web_view_load_uri) it is the new address at once, while the old
// document goes on running scripts until the new one commits. That document's calls would then be
// checked against the new, perhaps trusted, address. So the bridge uses the URI of the committed
// document: taken at load-changed COMMITTED, and followed through same-document changes
// (history.pushState, fragments: same origin) when no navigation is pending.
// Seen: WebKitGTK 2.50.6. The API's documented meaning rather than a fault: it stays while the
// bridge answers in the UI process, and goes only if messages carry their document's URL.

// kNoFrameOnNavigationAction: decide-policy's navigation action arrives for subframe navigations
// too (iframe loads, links inside iframes), and WebKitGTK 2.50 cannot tell which frame it is for:
// the action has no frame of its own (webkit_navigation_action_get_frame_name names only a link's
// or window.open's target), its request no header that differs, and "load-changed" STARTED, the
// first sign of a main-frame load, comes only after the action has been decided. Asking the
// navigation hook there would refuse (or open elsewhere) every third-party iframe. So the hook
// is asked once per main-frame navigation, at the first of:
// - the response of the main frame's main resource (which WebKit marks);
// - "load-failed" before commit, for a host that never answers (no listener, no name, no
//   route): that signal comes for the main frame only and names the failing URI, and
//   answering TRUE keeps WebKit's error page away, so a refusal leaves the page as it was.
// Either way the request has gone out to the network by then; WebKit gives the UI process no
// main-frame-only point before it. For schemes WebKit never fetches (mailto:, tel:, custom
// schemes) neither comes, so those are asked at the navigation action. A port that WebKit
// refuses outright (25, and the rest of its blocked list) starts no load at all: no STARTED,
// no failure; the page stays, and the hook is not asked.
// Seen: WebKitGTK 2.50.6. Remove (ask at the action for every main-frame navigation) when the
// navigation action tells a main-frame navigation from a subframe one. The code branches on
// this: schemes WebKit fetches are asked later, the rest at the action.
inline bool fetched_scheme(const char* uri) {
  for (const char* scheme : {"http:", "https:", "about:", "data:", "blob:", "file:"})
    if (g_str_has_prefix(uri, scheme)) return true;
  return false;
}

// kDownloadFinishedAfterFailed: "finished" is emitted after "failed" too: success is
// "finished" without "failed". Seen: WebKitGTK 2.50.6. The documented order of the signals: it
// stays for as long as WebKitDownload has these two.

// kTruncatedChunkedBodyLooksComplete: libsoup 3.2 takes a chunked body whose connection closes
// cleanly between two chunks (no terminating zero-size chunk) for a complete one: WebKit emits
// "finished" without "failed", the response has no length to compare against, and nothing in the
// WebKitDownload API tells it from a body that did end. Such a download is reported as successful
// and its file kept. A connection reset, a close inside a chunk, or a body short of its
// Content-Length does fail. Later libsoup reports the early close as an error, which reaches
// "failed". Seen: libsoup 3.2.3 under WebKitGTK 2.50.6. Nothing works around it (nothing can tell);
// the entry goes when the program runs on a libsoup that fails such a body.

// kDownloadFiles: WebKitGTK 2.50 (its network process) handles a download's destination so:
// - with overwriting off it creates the destination empty with O_EXCL (with it on, it replaces
//   it with an empty file), writes the bytes into "<destination>.wkdownload" beside it and at
//   the end renames that onto the destination;
// - when a download fails or is cancelled it deletes the destination and the ".wkdownload"
//   file, also when its own O_EXCL create failed: the file it deletes is then someone else's
//   (the user's, or another download's that picked the same name a moment earlier);
// - the files appear only once the network process starts writing, some time after
//   "decide-destination", so a name chosen there is not yet taken for the next download;
// - a suggested name of "..", "." or "..." reaches "decide-destination" as ""; a name without
//   an extension gets one for its type ("rapor" served as application/pdf: "rapor.pdf");
// - when the UI process ends mid-download (it quits, or is killed), the network process
//   removes the destination and the ".wkdownload" file, and "finished" never comes.
// So the shell reserves the chosen name at once with an empty placeholder of its own (O_EXCL),
// hands WebKit a fresh temporary name beside it (made by the shell, so WebKit's deletions only
// ever meet the shell's own files), and at success exchanges the complete file with the
// placeholder (renameat2 RENAME_EXCHANGE; where the file system lacks it, a rename after
// checking that the placeholder is untouched). A name that is taken when it is reserved, or a
// placeholder the user removed, replaced or wrote into by the end, costs the download only its
// name: it takes the next free one, moved there without replacing anything (RENAME_NOREPLACE,
// else a hard link, else a look first). A program that quits mid-download removes its
// placeholders; one killed leaves them, empty: never partial bytes under a final name.
// Seen: WebKitGTK 2.50.6. The placeholder and temporary (download_files.cpp) may go when
// WebKit deletes only files it created itself and reserves a destination as soon as
// "decide-destination" returns.

// kUnshowableResponseIsDropped: WebKitGTK's default response policy ignores a main-frame response
// of a type it cannot show unless it is marked as an attachment: a plain navigation to an
// application/octet-stream file would be fetched and dropped without a trace. Browsers download it.
// Seen: WebKitGTK 2.50.6. The shell's own download of such responses may go when the default
// policy downloads what it cannot show.

// kWindowFeaturesOnlyOnNewView: WebKit fills a new view's WebKitWindowProperties (the geometry that
// window.open() asked for) only after "create" has returned that view, and announces it with
// "ready-to-show". So "create" returns a short-lived view that loads nothing, reads the geometry
// there, asks the new-window hook, and destroys it; the page's window.open() sees a window that
// closes at once. Seen: WebKitGTK 2.50.6. The probe view may go when "create" (its navigation
// action) carries the requested geometry.

// A window.open() that the page makes outside a user gesture never reaches the "create"
// signal unless the view may open windows by itself; the new-window hook must see every
// request, so the setting is on (the hook decides, and no view is ever created).
// Seen: WebKitGTK 2.50.6. Stays while the setting gates the signal; the backend reads it.
inline constexpr bool kLetScriptsRequestWindows = true;

// Accelerators with Shift arrive as the shifted keysym ("Ctrl+Shift+3" is Shift+numbersign on
// a US layout; Ctrl+Shift+Z is "Z"): accelerators match the key's unshifted (level-0) keyval,
// found from the hardware keycode, in the event's group and then in group 0 so that
// Latin-letter shortcuts work on non-Latin layouts as browsers do.
// Seen: GTK 3.24. How GDK reports keys, not a fault: it stays for as long as the backend is
// GTK 3.
inline guint level0_keyval(GdkKeymap* keymap, guint16 keycode, gint group) {
  guint keyval = 0;
  if (!gdk_keymap_translate_keyboard_state(keymap, keycode, GdkModifierType(0), group, &keyval,
                                           nullptr, nullptr, nullptr))
    return 0;
  return gdk_keyval_to_lower(keyval);
}

// Without a GPU render node WebKit's accelerated compositing runs on Mesa's software rasteriser
// (llvmpipe), on the same CPU: about 110 MiB more per web process, seconds of CPU compiling
// shaders after every load, and slower scrolling than WebKit's own CPU painting of the same
// page (which keeps WebGL). So compositing is turned off only where /dev/dri has no render node.
// Seen: WebKitGTK 2.50.6 with Mesa's llvmpipe. Remove when WebKit itself prefers CPU painting
// where there is no render node.
// Looked up once: the UI process's GL settings and every window's policy must agree.
inline bool has_render_node() {
  static const bool found = [] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
      if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
  }();
  return found;
}

// kSandboxOffVariable: WebKit's bubblewrap sandbox for the web process needs unprivileged user
// namespaces. As root in the end-to-end tests' own namespaces (unshare --net --mount --pid) it
// works as it is (the tests check for bwrap). Where a system or container grants no user
// namespaces, the web process dies at start and the view stays blank; such an environment may set
// WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS (the backend itself never does, and the shipped
// program never should). Seen: WebKitGTK 2.50.6. A property of the environment, not of
// WebKit: nothing in the backend works around it.

}  // namespace shell::gtk::quirks
