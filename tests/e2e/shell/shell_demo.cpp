// shell-demo: the smallest program on the real shell. One window on an embedded page (or on a
// URL given with --url); every native command call, new-window request and menu event is
// printed on stdout, one line each, for the end-to-end tests and the bridge benchmark.
//
//   shell-demo [--url URL] [--page PATH] [--exit-on-done] [--csp POLICY]
#include <brotli/encode.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/menu.hpp"
#include "web/glob.hpp"
#include "web/url_pattern.hpp"

namespace {

// Remote origins for the grants below. Pages matching kPanelPattern may call most commands, and
// pages matching kOtherPattern may call only "git".
constexpr std::string_view kPanelPattern = "https://panel.korvanta.test/*";
constexpr std::string_view kOtherPattern = "https://other.korvanta.test/*";

// Default page. It calls "yankı" with a text, shows the reply or error in #reply, then posts both
// to the panel origin's __report path with fetch and ignores any failure. The link gives the tests
// a target for a Ctrl-click.
constexpr std::string_view kIndexPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>shell demo</title>
<style>
  body { margin: 0; font: 20px sans-serif; }
  a.big { display: block; width: 360px; height: 90px; background: #cde; margin: 0; }
</style></head>
<body>
<a class="big" id="ctrl-link" href="https://panel.korvanta.test/from-ctrl-click">Ctrl-click me</a>
<div id="reply">waiting</div>
<script>
(async () => {
  let reply = null, error = null;
  try {
    reply = await window.__SHELL__.invoke("yankı", { text: "merhaba dünya" });
  } catch (e) {
    error = String(e);
  }
  document.getElementById("reply").textContent =
      error ? "error: " + error : "reply: " + JSON.stringify(reply);
  try {
    await fetch("https://panel.korvanta.test/__report",
                { method: "POST", body: JSON.stringify({ kind: "embedded", reply, error }) });
  } catch (e) {}
})();
</script>
</body></html>
)html";

// Platform services through the shell: notifications, the launcher badge, idle time and the
// Downloads folder.
constexpr std::string_view kServicesPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>services</title></head><body>services
<script>
(async () => {
  const shell = window.__SHELL__;
  const out = {};
  try {
    out.services = await shell.invoke("services", {});
    await shell.invoke("notify", { title: "Yeni sipariş", body: "Masa 4" });
    await shell.invoke("notify", { title: "Gövdesiz" });
    await shell.invoke("badge", { count: 7 });
    await shell.invoke("badge", {});
  } catch (e) {
    out.error = String(e);
  }
  await shell.invoke("report", Object.assign({ name: "services" }, out));
})();
</script></body></html>
)html";

// The bridge benchmark: 1,000 sequential round trips to a native no-op. The page's clock is
// coarsened to whole milliseconds by WebKit, so each round trip is taken natively as the time
// between two consecutive calls' arrivals (call, reply, next call); the page's own total
// stands beside it as a check.
constexpr std::string_view kBenchPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge bench</title></head>
<body><div id="state">running</div>
<script>
requestAnimationFrame(() => {
  window.__SHELL__.invoke("report", { name: "first-frame", page_ms: performance.now() });
});
(async () => {
  const shell = window.__SHELL__;
  for (let i = 0; i < 100; i++) await shell.invoke("nop", {});  // warm-up
  await shell.invoke("report", { name: "bench-start" });
  const t0 = performance.now();
  for (let i = 0; i < 1000; i++) await shell.invoke("nop", {});
  const total = performance.now() - t0;
  await shell.invoke("report", { name: "round-trip", page_total_ms: total, page_mean_ms: total / 1000 });
  await shell.invoke("report", { name: "done" });
  document.getElementById("state").textContent = "done";
})();
</script></body></html>
)html";

// A slow call from an embedded page: one that stays for the reply, one that leaves for the
// panel 50 ms after calling (the panel's document must not receive the reply).
constexpr std::string_view kSlowStayPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>slow call</title></head><body>slow call
<script>
window.__SHELL__.invoke("yavaş", { text: "local-stays", ms: 800 }).then(
  (reply) => window.__SHELL__.invoke("report", { name: "slow-reply", reply }),
  (error) => window.__SHELL__.invoke("report", { name: "slow-reply", error: String(error) }));
</script></body></html>
)html";

// Asks "yavaş" for a 5000 ms wait and navigates to the panel after 50 ms, so the reply falls due
// long after the asking document has left. The page ignores the rejection.
constexpr std::string_view kSlowLeavePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>slow call, then away</title></head><body>leaving
<script>
window.__SHELL__.invoke("yavaş", { text: "local-leaves", ms: 5000 }).catch(() => {});
setTimeout(() => { location.href = "https://panel.korvanta.test/next"; }, 50);
</script></body></html>
)html";

// Compresses at default quality into a buffer sized for the worst case, then shrinks it to the
// bytes written. On failure it answers an empty vector.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             out.data()))
    return {};
  out.resize(size);
  return out;
}

// Milliseconds with a fraction from the monotonic clock, e.g. 2 s and 500000 ns give 2000.5.
// Unaffected by changes to the wall clock.
double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One write per line: runtime threads print too.
void say(const std::string& line) {
  // The newline is joined before writing and stdout is flushed at once, so a reader on a pipe sees
  // each line as soon as it is said.
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

using DownloadFn = std::function<bool(const shell::Window&, shell::DownloadEvent&)>;

// Prints one DOWNLOAD line. A requested download shows its destination; a finished one shows its
// path (null when absent) and its success flag.
bool print_download(const shell::Window&, shell::DownloadEvent& event) {
  const bool requested = event.kind == shell::DownloadEvent::Kind::Requested;
  shell::Json line{{"kind", requested ? "requested" : "finished"}, {"url", event.url.href()}};
  if (requested) {
    line["destination"] = event.destination.string();
  } else {
    line["path"] = event.path ? shell::Json(event.path->string()) : shell::Json();
    line["success"] = event.success;
  }
  say("DOWNLOAD " + line.dump());
  return true;
}

// Allows every window label through the "*" glob and sets no remote origin.
shell::acl::Grant local_grant() {
  shell::acl::Grant grant;
  grant.windows.push_back(*web::Glob::compile("*"));
  return grant;
}

// The same windows as local_grant plus a remote origin, which keeps the compiled pattern beside
// its source text.
shell::acl::Grant remote_grant(std::string_view source) {
  shell::acl::Grant grant = local_grant();
  auto pattern = web::UrlPattern::parse(source);
  grant.origin.remote = shell::acl::RemotePattern{
      std::make_shared<const web::UrlPattern>(std::move(*pattern)), std::string(source)};
  return grant;
}

shell::acl::Grant panel_grant() {
  return remote_grant(kPanelPattern);
}

}  // namespace

int main(int argc, char** argv) {
  const double started_ms = monotonic_ms();
  std::string url, page = "index.html";
  bool exit_on_done = false;
  std::optional<std::string> csp;
  // An option that needs a value but comes last is ignored, as is any unknown argument.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--url" && i + 1 < argc)
      url = argv[++i];
    else if (arg == "--page" && i + 1 < argc)
      page = argv[++i];
    else if (arg == "--exit-on-done")
      exit_on_done = true;
    else if (arg == "--csp" && i + 1 < argc)
      csp = argv[++i];
  }

  // Static storage keeps the compressed bytes alive for the whole run, since the assets below hold
  // spans over them, not copies.
  static const std::vector<std::uint8_t> index = brotli(kIndexPage);
  static const std::vector<std::uint8_t> bench = brotli(kBenchPage);
  static const std::vector<std::uint8_t> services = brotli(kServicesPage);
  static const std::vector<std::uint8_t> slow_stay = brotli(kSlowStayPage);
  static const std::vector<std::uint8_t> slow_leave = brotli(kSlowLeavePage);

  shell::Context context;
  context.config.product_name = "Korvanta";
  context.config.version = "0.0.0-demo";
  context.config.identifier = "com.quendar.korvanta";
  context.config.csp = csp;
  context.assets = shell::Assets({{"/index.html", std::span(index)},
                                  {"/bench.html", std::span(bench)},
                                  {"/services.html", std::span(services)},
                                  {"/slow-stay.html", std::span(slow_stay)},
                                  {"/slow-leave.html", std::span(slow_leave)}});
  // Each command lists the grants allowed to call it. nop, services, notify and badge get
  // local_grant alone, with no remote origin among their grants.
  context.authority.allowed["yankı"] = {local_grant(), panel_grant()};
  context.authority.allowed["report"] = {local_grant(), panel_grant()};
  context.authority.allowed["nop"] = {local_grant()};
  context.authority.allowed["yavaş"] = {local_grant(), panel_grant()};
  // Only "git" (navigate the calling window) is open to the other test origin.
  context.authority.allowed["git"] = {remote_grant(kOtherPattern)};
  for (const char* command : {"services", "notify", "badge"})
    context.authority.allowed[command] = {local_grant()};

  // Arrival time of each nop call. It is cleared at bench-start so that warm-up calls are not
  // measured.
  std::vector<double> nop_arrivals;  // main thread: invoke handlers run there
  shell::Builder builder;
  // Dispatches by command name. Each known command replies through call.reply and the handler
  // answers true; any other command gets false.
  builder.invoke_handler([&](shell::Invoke call) {
    if (call.command == "nop") {
      nop_arrivals.push_back(monotonic_ms());
      call.reply.resolve(nullptr);
      return true;
    }
    if (call.command == "report") {
      // A report without a name gets "", which matches none of the special cases below.
      const std::string name = call.args.value("name", "");
      shell::Json body = call.args;
      body["since_start_ms"] = monotonic_ms() - started_ms;
      body["monotonic_ms"] = monotonic_ms();
      if (name == "bench-start") nop_arrivals.clear();
      // Each gap is one round trip: a reply plus the next call. With 1000 arrivals there are 999
      // sorted gaps. at(q) takes index floor(q × 999), clamped to the last, so the median is
      // gaps[499] and p99 is gaps[989].
      if (name == "round-trip" && nop_arrivals.size() > 1) {
        std::vector<double> gaps;
        for (std::size_t i = 1; i < nop_arrivals.size(); ++i)
          gaps.push_back(nop_arrivals[i] - nop_arrivals[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        auto at = [&](double q) {
          return gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * gaps.size()))];
        };
        body["samples"] = gaps.size();
        body["median_ms"] = at(0.5);
        body["p99_ms"] = at(0.99);
        body["min_ms"] = gaps.front();
        body["max_ms"] = gaps.back();
      }
      say("REPORT " + body.dump());
      call.reply.resolve(nullptr);
      // With --exit-on-done the app exits once the page reports done, after that report is printed
      // and answered.
      if (exit_on_done && name == "done") call.app.exit(0);
      return true;
    }
    if (call.command == "yavaş") {
      // Echoes its text after `ms` milliseconds, from a runtime thread.
      const std::string text = call.args.value("text", "");
      // ms defaults to 1000 when the page omits it.
      const int ms = call.args.value("ms", 1000);
      say("SLOW_CALLED " + text);
      // The reply is copied into the task, so it can be resolved later from a runtime thread while
      // the handler returns at once. SLOW_CALLED and SLOW_REPLIED bracket the wait in the output.
      call.app.spawn([reply = call.reply, text, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        say("SLOW_REPLIED " + text);
        reply.resolve(shell::Json{{"echo", text}});
      });
      return true;
    }
    if (call.command == "git") {
      // A url that does not parse is rejected as "bad url" without navigating.
      auto to = web::Url::parse(call.args.value("url", ""));
      if (!to) {
        call.reply.reject("bad url");
        return true;
      }
      // Navigates the window that made the call. Its error message, such as window not found,
      // becomes the rejection.
      auto gone = call.window.navigate(*to);
      if (gone)
        call.reply.resolve(nullptr);
      else
        call.reply.reject(gone.error().message);
      return true;
    }
    if (call.command == "services") {
      // A missing downloads folder is reported as null.
      auto dir = call.app.downloads_dir();
      call.reply.resolve(
          shell::Json{{"idle_seconds", call.app.idle_seconds()},
                      {"downloads_dir", dir ? shell::Json(dir->string()) : shell::Json()}});
      return true;
    }
    if (call.command == "notify") {
      // A missing title becomes "". body is set only when it is a string, so a missing or
      // non-string body sends the notification without one.
      shell::Notification note{call.args.value("title", ""), std::nullopt};
      if (call.args.contains("body") && call.args["body"].is_string())
        note.body = call.args["body"].get<std::string>();
      auto sent = call.app.notify(note);
      if (sent)
        call.reply.resolve(nullptr);
      else
        call.reply.reject(sent.error().message);
      return true;
    }
    if (call.command == "badge") {
      std::optional<std::int64_t> count;
      // count is taken only when it is an integer. Otherwise nullopt reaches set_badge_count,
      // which is what the services page's empty object does.
      if (call.args.contains("count") && call.args["count"].is_number_integer())
        count = call.args["count"].get<std::int64_t>();
      auto set = call.window.set_badge_count(count);
      if (set)
        call.reply.resolve(nullptr);
      else
        call.reply.reject(set.error().message);
      return true;
    }
    if (call.command == "yankı") {
      // url() fails while the window has no page yet. The page field is then empty rather than the
      // call failing.
      auto url_now = call.window.url();
      say("INVOKE yankı " + shell::Json{{"window", call.window.label()},
                                        {"page", url_now ? url_now->href() : ""},
                                        {"args", call.args}}
                                .dump());
      call.reply.resolve(shell::Json{{"echo", call.args}});
      return true;
    }
    return false;
  });
  builder.on_window_event([](const shell::Window& window, shell::WindowEvent& event) {
    // Indexed by the event kind's value, so the names must stay in the order of WindowEvent::Kind.
    static constexpr const char* kKinds[] = {"close-requested", "destroyed", "focused",
                                             "unfocused",       "moved",     "resized"};
    shell::Json line{{"window", window.label()}, {"kind", kKinds[static_cast<int>(event.kind)]}};
    // Moved adds x and y, and Resized adds width and height. Other kinds print only the window and
    // the kind.
    if (event.kind == shell::WindowEvent::Kind::Moved)
      line.update({{"x", event.x}, {"y", event.y}});
    if (event.kind == shell::WindowEvent::Kind::Resized)
      line.update({{"width", event.width}, {"height", event.height}});
    say("WINDOW_EVENT " + line.dump());
  });
  // The window opens on the app page named by --page unless --url gives an external address, which
  // must parse or setup fails.
  builder.setup([&](shell::App& app) -> shell::result<void> {
    auto handle = app.handle();
    shell::WindowUrl where = shell::WindowUrl::app(page);
    if (!url.empty()) {
      auto parsed = web::Url::parse(url);
      if (!parsed) return shell::fail("bad --url: " + parsed.error().message);
      where = shell::WindowUrl::external(*parsed);
    }
    auto window =
        handle.window_builder("main", where)
            .title("Korvanta shell demo")
            .inner_size(800, 600)
            .center()
            .on_navigation([](const web::Url& to) {
              // Each navigation the hook sees is printed and answered true.
              say("NAVIGATE " + to.href());
              return true;
            })
            .on_new_window([](const web::Url& to, shell::NewWindowFeatures asked) {
              say("NEW_WINDOW " + to.href());
              // Absent features print as null rather than being left out.
              auto number = [](std::optional<double> v) {
                return v ? shell::Json(*v) : shell::Json();
              };
              say("NEW_WINDOW_FEATURES " + shell::Json{{"url", to.href()},
                                                       {"x", number(asked.x)},
                                                       {"y", number(asked.y)},
                                                       {"width", number(asked.width)},
                                                       {"height", number(asked.height)},
                                                       {"opener", asked.opener != nullptr}}
                                               .dump());
              // Each new-window request is printed, along with the features it asked for, and then
              // denied.
              return shell::NewWindowResponse::Deny;
            })
            .on_download(std::make_shared<DownloadFn>(print_download))
            .build();
    if (!window) return std::unexpected(window.error());

    // Builds one menu item from an id, a label and accelerator text; each caller checks the
    // result.
    auto item = [&](std::string id, std::string label, std::string_view accel) {
      return shell::MenuItemBuilder(std::move(id), std::move(label))
          .accelerator(accel)
          .build(handle);
    };
    // The MENU lines print these ids, not the labels.
    auto three = item("uc", "Üç", "CmdOrCtrl+Shift+3");
    auto zoom = item("yakinlas", "Yakınlaş", "CmdOrCtrl+=");
    // Shown with its shortcut, but Ctrl+X stays the web view's (cutting text).
    auto cut = item("kes", "Kes (uygulama)", "CmdOrCtrl+X");
    // Any item that failed to build fails setup with one message.
    if (!three || !zoom || !cut) return shell::fail("menu items");
    auto demo = shell::SubmenuBuilder("Demo").item(*three).item(*zoom).item(*cut).build(handle);
    if (!demo) return std::unexpected(demo.error());
    auto windows = shell::SubmenuBuilder("Pencere")
                       .about(shell::AboutMetadata{std::nullopt, std::string("0.0.0-demo")})
                       .separator()
                       .system(shell::MenuRole::Services)
                       .separator()
                       .system(shell::MenuRole::Minimize)
                       .system(shell::MenuRole::Zoom)
                       .system(shell::MenuRole::ToggleFullScreen)
                       .separator()
                       .system(shell::MenuRole::Hide)
                       .system(shell::MenuRole::HideOthers)
                       .system(shell::MenuRole::ShowAll)
                       .separator()
                       .system(shell::MenuRole::CloseWindow)
                       .system(shell::MenuRole::Quit)
                       .build(handle);
    if (!windows) return std::unexpected(windows.error());
    auto edit = shell::SubmenuBuilder("Düzen")
                    .system(shell::MenuRole::Undo)
                    .system(shell::MenuRole::Redo)
                    .separator()
                    .system(shell::MenuRole::Cut)
                    .system(shell::MenuRole::Copy)
                    .system(shell::MenuRole::Paste)
                    .system(shell::MenuRole::SelectAll)
                    .build(handle);
    if (!edit) return std::unexpected(edit.error());
    // The submenus appear in this order: Demo, Pencere, Düzen.
    auto menu = shell::MenuBuilder().submenu(*demo).submenu(*windows).submenu(*edit).build(handle);
    if (!menu) return std::unexpected(menu.error());
    handle.on_menu_event(
        [](shell::AppHandle, std::string_view id) { say("MENU " + std::string(id)); });
    // setup's answer is whether the menu could be set.
    return handle.set_menu(*menu);
  });
  // A failed build is printed on stderr and ends the program with exit code 1.
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "shell-demo: %s\n", app.error().message.c_str());
    return 1;
  }
  // STARTED is printed once the app is built and before the event loop runs.
  say("STARTED");
  // run's answer becomes the program's exit code. Run events are ignored.
  return app->run([](const shell::AppHandle&, shell::RunEvent&) {});
}
