// The start-up road: builder, plug-ins, states and handlers; the context on its own thread; the
// application; the event loop.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "korvanta.hpp"
#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/single_instance.hpp"
#include "shell/plugins/window_state.hpp"
#include "shell/updater/plugin.hpp"

namespace korvanta {
namespace {

// The configuration builder is one long routine over a large record: give it room.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  shell::Assets assets;
  std::optional<shell::Context> context;
};

void* context_thread_body(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  job->context.emplace(build_context(std::move(job->assets)));
  return nullptr;
}

shell::Context build_context_on_large_stack(shell::Assets assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  }
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

shell::Builder make_builder() {
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::plugins::SingleInstance>(
      [](shell::AppHandle app, std::vector<std::string> args, std::string cwd) {
        on_second_instance(app, std::move(args), std::move(cwd));
      }));
  builder.plugin(std::make_unique<shell::plugins::DeepLink>());
  builder.plugin(std::make_unique<shell::plugins::WindowState>(".window-state.json",
                                                               shell::plugins::WindowState::kAll));
  builder.plugin(std::make_unique<shell::plugins::Opener>());
  builder.plugin(std::make_unique<shell::plugins::Notifications>());
  builder.plugin(std::make_unique<shell::updater::UpdaterPlugin>());
  builder.manage<Yakinlik>();
  builder.manage<Hedef>();
  builder.invoke_handler([](shell::Invoke invoke) { return dispatch_command(std::move(invoke)); });
  builder.setup(setup_app);
  builder.on_window_event(on_window_event);
  return builder;
}

void run() {
  shell::Builder builder = make_builder();
  shell::Context context = build_context_on_large_stack(embedded_assets());
  auto app = builder.build(std::move(context));
  if (!app) fatal("Korvanta başlatılamadı: " + app.error().message);
  int code = app->run(on_run_event);
  std::exit(code);
}

}  // namespace korvanta
