/*
 * Gives the shell a window backend made of a GTK toplevel, a WebKit view inside it and the content
 * manager that carries scripts and messages. Calls from the shell come in through the
 * WindowBackend overrides, and events from GTK and WebKit through the static callbacks. Both sides
 * meet in the page and reload flags below, which are plain fields without a lock and so belong to
 * the UI thread.
 */
#pragma once

#include <deque>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace korvane::shell::gtk {

// Each window keeps a copy, but web_context and events remain bare pointers and must outlive it.
// scheme and host together form the one origin a page may navigate within.
struct WebWindowContext {
  WebKitWebContext* web_context;
  std::string scheme;
  std::string host;
  bool developer_tools;
  BackendEvents* events;
};

// "scheme://host[:port]" of an absolute URI, or empty.
std::string origin_of(const char* uri);

class WebWindow final : public WindowBackend {
 public:
  WebWindow(const WindowSpec& spec, const WebWindowContext& context);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  bool alive() const override { return window_ != nullptr; }

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<bool> is_visible() override;
  Result<void> destroy() override;
  Result<void> run_script(const std::string& script) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<std::uintptr_t> native_handle() override;
  Result<Rect> geometry() override;
  Result<void> set_geometry(const Rect& rect) override;
  Result<double> scale_factor() override;
  bool page_ended() const override { return page_ended_; }

 private:
  // Seconds between two reloads of a page that ended again right after one.
  static constexpr int kReloadPause = 5;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_page_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  // Its user data is a heap string it must free, not the window.
  static void on_script_done(GObject*, GAsyncResult*, gpointer label);

  bool own_origin(const char* uri) const;
  void evaluate(const std::string& script);
  void reload();
  void disconnect();

  std::string label_;
  WebWindowContext context_;
  // Not owned by reference: GTK keeps the toplevel and the toplevel keeps the view. Both are null
  // after on_destroy.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // False while a page loads and after its process has ended.
  bool page_ready_ = false;
  bool reload_when_page_ends_;
  bool page_ended_ = false;
  gint64 last_reload_ = 0;  // monotonic, microseconds
  // Zero when no delayed reload is waiting.
  guint reload_source_ = 0;
  std::deque<std::string> waiting_scripts_;
};

}  // namespace korvane::shell::gtk
