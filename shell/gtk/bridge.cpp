// The page-command bridge: a handler in the shell's own script world, reached only through
// the top frame's relay; replies go back through WebKit's message reply.
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "backend.hpp"
#include "shell/invoke.hpp"
#include "shell/page_scripts.hpp"

namespace shell::gtk {

namespace {

// One call's way back to the page. WebKit's reply and the JavaScriptCore context may only be
// touched on the main thread; the reply sink may run anywhere.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, std::weak_ptr<WindowState> window,
               std::uint64_t document, std::thread::id main_thread)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))),
        window_(std::move(window)),
        document_(document),
        main_thread_(main_thread) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!reply_) return;
    auto* parts = new Parts{reply_, js_};
    if (std::this_thread::get_id() == main_thread_)
      release(parts);
    else
      g_idle_add(
          +[](gpointer data) {
            release(static_cast<Parts*>(data));
            return G_SOURCE_REMOVE;
          },
          parts);
  }

  void deliver(bool ok, Json value) {
    struct Delivery {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
      std::weak_ptr<WindowState> window;
      std::uint64_t document;
      bool ok;
      Json value;
    };
    auto* delivery = new Delivery{std::exchange(reply_, nullptr),
                                  std::exchange(js_, nullptr),
                                  window_,
                                  document_,
                                  ok,
                                  std::move(value)};
    if (!delivery->reply) {
      delete delivery;
      return;
    }
    auto run = +[](gpointer data) {
      auto* d = static_cast<Delivery*>(data);
      auto window = d->window.lock();
      // A window that has moved on to another document gets no value; its old relay still
      // wakes and drops the answer (see quirks::kDroppedReplyResolvesUndefined).
      if (window && window->view && window->document_generation == d->document) {
        if (d->ok) {
          const std::string json = d->value.dump(-1, ' ', false, Json::error_handler_t::replace);
          JSCValue* reply_value = jsc_value_new_from_json(d->js, json.c_str());
          if (reply_value) {
            webkit_script_message_reply_return_value(d->reply, reply_value);
            g_object_unref(reply_value);
          } else {
            webkit_script_message_reply_return_error_message(d->reply, "unserialisable reply");
          }
        } else {
          const std::string message =
              d->value.is_string() ? d->value.get<std::string>() : d->value.dump();
          webkit_script_message_reply_return_error_message(d->reply, message.c_str());
        }
      }
      // A view or document that is gone gets no answer: the reply is dropped.
      release(new Parts{d->reply, d->js});
      delete d;
      return G_SOURCE_REMOVE;
    };
    if (std::this_thread::get_id() == main_thread_)
      run(delivery);
    else
      g_idle_add(run, delivery);
  }

 private:
  struct Parts {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };
  static void release(Parts* parts) {
    webkit_script_message_reply_unref(parts->reply);
    g_object_unref(parts->js);
    delete parts;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::weak_ptr<WindowState> window_;
  std::uint64_t document_;  // the caller's: WindowState::document_generation at the call
  std::thread::id main_thread_;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* property = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (property && jsc_value_is_string(property)) {
    char* text = jsc_value_to_string(property);
    out = text;
    g_free(text);
  }
  if (property) g_object_unref(property);
  return out;
}

gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  auto state = backend->find_by_content(content);
  if (!state || !state->view) return FALSE;
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "malformed page command");
    return TRUE;
  }
  auto command = string_property(message, "cmd");
  auto args_text = string_property(message, "args");
  if (!command || !args_text) {
    webkit_script_message_reply_return_error_message(reply, "malformed page command");
    return TRUE;
  }
  Json args = Json::parse(*args_text, nullptr, false);
  if (args.is_discarded()) {
    webkit_script_message_reply_return_error_message(reply, "page command arguments are not JSON");
    return TRUE;
  }
  // The only origin WebKit tells us: the calling view's top page, as committed (see
  // quirks::kActiveUriLeadsCommit).
  const std::string page_url = state->committed_uri;

  auto pending = std::make_shared<PendingReply>(
      reply, jsc_value_get_context(message), std::weak_ptr<WindowState>(state),
      state->document_generation, std::this_thread::get_id());
  Reply sink([pending](bool ok, Json value) { pending->deliver(ok, std::move(value)); });
  const std::string label = state->label();
  backend->core().invoke(label, label, page_url, std::move(*command), std::move(args),
                         std::move(sink));
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void GtkBackend::install_bridge(WindowState& state) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      state.content, handler_name_.c_str(), world_name_.c_str());
  const std::string signal = "script-message-with-reply-received::" + handler_name_;
  g_signal_connect(state.content, signal.c_str(), G_CALLBACK(on_message), this);

  add_script(state.content, relay_script_, world_name_.c_str());
  add_script(state.content, transport_script_, nullptr);
  add_script(state.content, std::string(core_page_script()), nullptr);
  for (const std::string& script : core_->context().page_scripts)
    add_script(state.content, script, nullptr);
}

// --- committed-document tracking, which the bridge checks calls against ---------------------

namespace {

// See quirks::kActiveUriLeadsCommit.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  WindowState& s = *state_of(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      s.provisional = true;
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      s.provisional = false;
      ++s.document_generation;
      if (const char* uri = webkit_web_view_get_uri(view)) s.committed_uri = uri;
      break;
    case WEBKIT_LOAD_FINISHED:
      s.provisional = false;
      break;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError*, gpointer data) {
  // A navigation that fails before committing leaves the old document in place.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED)
    state_of(data)->provisional = false;
  return FALSE;
}

bool same_origin(const std::string& a, const char* b) {
  auto left = web::Url::parse(a);
  auto right = web::Url::parse(b);
  return left && right && left->scheme() == right->scheme() && left->host() == right->host() &&
         left->port() == right->port();
}

// Same-document changes (pushState, fragments) keep the origin; a change of origin is only
// ever taken from a commit, whatever order WebKit reports the pending address in.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  WindowState& s = *state_of(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (s.provisional || !uri || s.committed_uri.empty() || !same_origin(s.committed_uri, uri))
    return;
  s.committed_uri = uri;
}

}  // namespace

void track_committed_document(WindowState& state) {
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(state.view, "load-failed", G_CALLBACK(on_load_failed), &state);
  g_signal_connect(state.view, "notify::uri", G_CALLBACK(on_uri_changed), &state);
}

}  // namespace shell::gtk
