/*
 * Runs an app page in a GTK window, passes its messages and the window's events to BackendEvents
 * under the window's label, and runs scripts in the page. The constructor fills the content
 * manager before it makes the view, and connects the signals before the first load, so neither a
 * message nor a load event is missed. The static callbacks get the object's address as user data,
 * so it must stay in place until disconnect() has run. Scripts given too early wait in a queue
 * that on_load_changed empties. A null window_ marks the end of the window.
 */
#include "shell/gtk/web_window.h"

#include <gdk/gdkx.h>

#include <iostream>
#include <memory>
#include <thread>

#include "shell/bridge_scripts.h"
#include "shell/gtk/rasteriser.h"

namespace korvane::shell::gtk {
namespace {

// WebKit throttles the timers of a page whose window is not mapped; these
// switches keep a hidden page's intervals on time.
constexpr const char* kThrottlingFeatures[] = {"HiddenPageDOMTimerThrottling", "DOMTimersThrottling"};

// A WebKit that lacks one of the names is no error: nothing matches it, and the other switch is
// still turned off.
void keep_timers_when_hidden(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* name : kThrottlingFeatures)
      if (g_strcmp0(webkit_feature_get_identifier(feature), name) == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

// A null world means the page's own script world. Either way the script runs at document start and
// in the top frame only, so embedded frames get no bridge.
void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The manager holds its own reference by now.
  webkit_user_script_unref(script);
}

// Keeps WebKit's reply object for an answer that may come later. WebKit
// objects belong to the UI thread: should the last copy die elsewhere (only
// when the loop has ended), it is left to the process's end.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::thread::id ui_thread = std::this_thread::get_id();

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (std::this_thread::get_id() != ui_thread) return;
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  // The page's promise is rejected with the text when ok is false and resolved with it otherwise.
  // The thread is not checked here, so the caller must be on the UI thread.
  void send(bool ok, const std::string& text) {
    if (!ok) {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      return;
    }
    // Passing the length along keeps a text with a zero byte in it whole.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_bytes_unref(bytes);
  }
};

}  // namespace

std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme && host && *host) {
    origin = std::string(scheme) + "://" + host;
    if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

WebWindow::WebWindow(const WindowSpec& spec, const WebWindowContext& context)
    : label_(spec.label), context_(context), reload_when_page_ends_(spec.reload_when_page_ends) {
  // This reference is ours until the destructor; the view takes another.
  content_ = webkit_user_content_manager_new();
  // The bridge's world first, so the page's half finds it answering.
  add_script(content_, bridge::kIsolatedScript, bridge::kWorld);
  add_script(content_, bridge::kPageScript, nullptr);
  // Added last, so the window's own script finds both halves of the bridge in place.
  if (!spec.init_script.empty()) add_script(content_, spec.init_script.c_str(), nullptr);
  // Connected before the channel is registered, so that no message can arrive without a receiver.
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + bridge::kChannel).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, bridge::kChannel,
                                                                         bridge::kWorld);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, context_.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!spec.throttle_when_hidden) keep_timers_when_hidden(settings);
  // Either reason is enough to turn acceleration off; otherwise WebKit's default policy stands.
  if (spec.compositing == WindowSpec::Compositing::never || composites_in_software())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The web context and the content manager can be set only while the view is being constructed,
  // hence g_object_new.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.web_context,
                                       "user-content-manager", content_, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_ended), this);
  // A dropped file would otherwise become a navigation to it.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.size.width, spec.size.height);
  // Set on the view, so the limit holds for the page area and the window cannot shrink below it.
  if (spec.min_size) gtk_widget_set_size_request(GTK_WIDGET(view_), spec.min_size->width, spec.min_size->height);
  if (spec.position)
    gtk_window_move(window, spec.position->x, spec.position->y);
  else
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_accept_focus(window, spec.focusable);
  gtk_window_set_focus_on_map(window, spec.focused && spec.focusable);
  gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Showing the window does not show its child, so the view is made visible here once and show()
  // needs to handle only the window.
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  // A native window exists from the start, shown or not.
  gtk_widget_realize(window_);

  webkit_web_view_load_uri(view_, (context_.scheme + "://" + context_.host + "/" + spec.page).c_str());
  if (spec.visible) gtk_widget_show(window_);
}

// Handlers go before the widget does, so on_destroy does not run and no destroyed event is sent
// when the owner itself drops the object. After an earlier on_destroy only content_ is left to
// release.
WebWindow::~WebWindow() {
  if (window_) {
    disconnect();
    gtk_widget_destroy(window_);
    window_ = nullptr;
  }
  if (content_) g_object_unref(content_);
}

// Needs window_ and view_ still set, so it has to run before they are cleared. The timer is
// removed too, because it holds a bare pointer to this object.
void WebWindow::disconnect() {
  if (reload_source_) g_source_remove(reload_source_);
  reload_source_ = 0;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
}

// A null or unreadable URI gives an empty origin, which cannot match because the right side
// contains at least "://".
bool WebWindow::own_origin(const char* uri) const {
  return origin_of(uri) == context_.scheme + "://" + context_.host;
}

// FALSE lets GTK go on to destroy the window, which leads to on_destroy; TRUE stops the close.
gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  switch (w->context_.events->close_requested(w->label_)) {
    case BackendEvents::CloseAction::close:
      return FALSE;
    case BackendEvents::CloseAction::hide:
      gtk_widget_hide(w->window_);
      return TRUE;
    case BackendEvents::CloseAction::keep:
      return TRUE;
  }
  return TRUE;
}

// Reached after an allowed close and from destroy(). The pointers are cleared before the event
// goes out, so alive() already answers false to whoever handles it.
void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->disconnect();
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->waiting_scripts_.clear();
  // The shell may drop its last reference to us here: touch nothing after.
  std::string label = w->label_;
  // Passing label_ itself would leave the callee with a dead reference once it frees the window.
  w->context_.events->destroyed(label);
}

// TRUE means the decision was made here, FALSE leaves it to WebKit. New windows are refused, and
// so is a navigation to another origin: a click on an https link leaves the app's page where it
// is. Decisions about responses take the default.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!w->own_origin(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Null tells WebKit that no view is made for a page's request to open one.
GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A started load closes the gate for scripts and a finished one opens it. page_ended_ is cleared
// at the commit, when a new page has really replaced the dead one.
void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    w->page_ready_ = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    w->page_ended_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    w->page_ready_ = true;
    // Emptied before running, in the order given, so that a later load does not repeat these
    // scripts.
    auto waiting = std::move(w->waiting_scripts_);
    for (const auto& script : waiting) w->evaluate(script);
  }
}

void WebWindow::on_page_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  const char* how = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  // Scripts given from now on wait for the page's next load.
  w->page_ready_ = false;
  // page_ended_ is set only on this path; a window that reloads by itself does not report an ended
  // page.
  if (!w->reload_when_page_ends_) {
    std::cerr << "The page of window " << w->label_ << " " << how << "\n";
    w->page_ended_ = true;
    return;
  }
  // A page that keeps ending right after its reload is given a pause between
  // attempts instead of being reloaded in a tight loop.
  const gint64 now = g_get_monotonic_time();
  // Zero means no reload yet, so the first end is answered at once. With a pause of 5 s, a page
  // reloaded at 10 s that ends at 12 s has 2,000,000 below 5,000,000 microseconds and must wait;
  // one that ends at 16 s is reloaded at once.
  const bool again_soon = w->last_reload_ != 0 && now - w->last_reload_ < kReloadPause * G_USEC_PER_SEC;
  std::cerr << "The page of window " << w->label_ << " " << how << "; loading it again"
            << (again_soon ? " in " + std::to_string(kReloadPause) + " s" : std::string()) << "\n";
  // The waiting timer will do the reload. A second one would overwrite its id, and disconnect()
  // could no longer remove the first.
  if (w->reload_source_) return;
  if (!again_soon) {
    w->reload();
    return;
  }
  w->reload_source_ = g_timeout_add_seconds(
      kReloadPause,
      [](gpointer data) -> gboolean {
        auto* window = static_cast<WebWindow*>(data);
        // Returning G_SOURCE_REMOVE ends the source, so its id must not be left for disconnect()
        // to remove again.
        window->reload_source_ = 0;
        window->reload();
        return G_SOURCE_REMOVE;
      },
      w);
}

void WebWindow::reload() {
  // Noted at the start of the attempt, so the time spent loading counts towards the pause.
  last_reload_ = g_get_monotonic_time();
  webkit_web_view_reload(view_);
}

// TRUE tells WebKit that the reply is taken care of, now or later through the sink.
gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // Copies of the sink share this one object, and its WebKit references are released with the last
  // copy.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Reply::Sink sink = [pending](bool ok, std::string text) { pending->send(ok, text); };
  if (!jsc_value_is_string(value)) {
    sink(false, "Invalid command message: it is not text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  // The page's origin as the web view knows it: the bridge's world exists
  // only in the main frame, and navigation never leaves the app's origin.
  w->context_.events->page_message(w->label_, origin_of(webkit_web_view_get_uri(w->view_)), std::move(message),
                                   std::move(sink));
  return TRUE;
}

// Gets the label instead of the window, because a script may finish after its window is gone. The
// string is adopted first, so it is freed on every path.
void WebWindow::on_script_done(GObject* view, GAsyncResult* result, gpointer label) {
  std::unique_ptr<std::string> name(static_cast<std::string*>(label));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    // A script whose result is not a plain value still ran.
    if (!g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
      std::cerr << "Script in window " << *name << " failed: " << error->message << "\n";
    g_error_free(error);
  }
}

// Does not look at page_ready_; run_script and on_load_changed do that. The label copy made here
// is freed by on_script_done.
void WebWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_script_done, new std::string(label_));
}

// window_ is passed on unchecked here and in the calls below that reach the window, so they need
// alive() to be true.
Result<void> WebWindow::show() {
  gtk_widget_show(window_);
  return success();
}

Result<void> WebWindow::hide() {
  gtk_widget_hide(window_);
  return success();
}

// Presenting also shows a hidden window.
Result<void> WebWindow::focus() {
  gtk_window_present(GTK_WINDOW(window_));
  return success();
}

// This is GTK's own flag: a minimised or covered window still counts as visible.
Result<bool> WebWindow::is_visible() { return static_cast<bool>(gtk_widget_get_visible(window_)); }

// on_destroy runs inside this call and may cost the object its last reference, so no member may be
// touched afterwards.
Result<void> WebWindow::destroy() {
  gtk_widget_destroy(window_);
  return success();
}

// Success means the script was accepted. Whether it ran well is known only later, and
// on_script_done reports a failure to the error stream.
Result<void> WebWindow::run_script(const std::string& script) {
  if (page_ready_)
    evaluate(script);
  else
    waiting_scripts_.push_back(script);
  return success();
}

Result<void> WebWindow::set_ignore_cursor_events(bool ignore) {
  GdkWindow* native = gtk_widget_get_window(window_);
  if (!native) return fail("Window " + label_ + " has no native window");
  if (ignore) {
    // An empty region leaves no spot that takes the pointer, so clicks go to whatever lies
    // beneath.
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(native, nothing, 0, 0);
    cairo_region_destroy(nothing);
  } else {
    // Null, unlike an empty region, removes the shape, and the whole window takes input again.
    gdk_window_input_shape_combine_region(native, nullptr, 0, 0);
  }
  return success();
}

// Zero is the answer, not an error, where the display is not X11, as under Wayland.
Result<std::uintptr_t> WebWindow::native_handle() {
  GdkWindow* native = gtk_widget_get_window(window_);
  if (!native || !GDK_IS_X11_WINDOW(native)) return std::uintptr_t{0};
  return static_cast<std::uintptr_t>(GDK_WINDOW_XID(native));
}

// Position and size are in the terms gtk_window_move and gtk_window_resize take, so the result can
// be given back to set_geometry.
Result<Rect> WebWindow::geometry() {
  Rect rect;
  gtk_window_get_position(GTK_WINDOW(window_), &rect.x, &rect.y);
  gtk_window_get_size(GTK_WINDOW(window_), &rect.width, &rect.height);
  return rect;
}

Result<void> WebWindow::set_geometry(const Rect& rect) {
  // Checked before anything moves, so a refused size such as 800 by 0 leaves the position alone
  // too.
  if (rect.width <= 0 || rect.height <= 0) return fail("Window " + label_ + " cannot take an empty size");
  gtk_window_move(GTK_WINDOW(window_), rect.x, rect.y);
  gtk_window_resize(GTK_WINDOW(window_), rect.width, rect.height);
  return success();
}

// GTK 3 counts in whole numbers, so a fractional desktop scale does not show here.
Result<double> WebWindow::scale_factor() { return static_cast<double>(gtk_widget_get_scale_factor(window_)); }

}  // namespace korvane::shell::gtk
