// The end-to-end tests' hand on the control page, linked only into the test
// build of the program (korvane-desktop-e2e), never into korvane-desktop.
//
// WebKitGTK has no automation interface a test could attach to, so this is
// how a test clicks a button and reads a text in the real control page:
// with KORVANE_E2E_DRIVER_DIR set, the program takes each "NNNN.js" file
// that appears in that folder, runs its text as the body of an async
// function in the control page's main world and writes the answer, as JSON,
// to "NNNN.json" ({"ok": true, "value": ...} or {"ok": false, "error": ...}).
// A file named "NNNN-wallpaper.js" runs in the first wallpaper page instead,
// so a test can read what the poster shows.
// A click made this way goes through the page's own event handlers and
// commands, exactly as a mouse click does.
//
// It starts itself before main: the timer belongs to GLib's default main
// context, which the shell's event loop runs.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Driver {
  fs::path folder;
  bool running = false;  // one script at a time, in name order
};

Driver& driver() {
  static Driver instance;
  return instance;
}

void write_answer(const fs::path& request, const std::string& json) {
  fs::path answer = request;
  answer.replace_extension(".json");
  fs::path partial = answer;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << json;
  }
  std::error_code ignored;
  fs::rename(partial, answer, ignored);
}

std::string quoted(const std::string& text) {
  gchar* escaped = g_strescape(text.c_str(), nullptr);
  std::string result = std::string("\"") + escaped + "\"";
  g_free(escaped);
  return result;
}

void find_views(GtkWidget* widget, std::vector<WebKitWebView*>& views) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    views.push_back(WEBKIT_WEB_VIEW(widget));
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item; item = item->next) find_views(GTK_WIDGET(item->data), views);
    g_list_free(children);
  }
}

// The web view showing `page` ("/index.html" for the control window).
WebKitWebView* view_showing(const char* page) {
  GList* windows = gtk_window_list_toplevels();
  std::vector<WebKitWebView*> views;
  for (GList* item = windows; item; item = item->next) find_views(GTK_WIDGET(item->data), views);
  g_list_free(windows);
  for (WebKitWebView* view : views) {
    const gchar* uri = webkit_web_view_get_uri(view);
    if (uri && std::string(uri).find(page) != std::string::npos) return view;
  }
  return nullptr;
}

struct Call {
  fs::path request;
};

void on_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) {
    write_answer(call->request, "{\"ok\":false,\"error\":" + quoted(error->message) + "}");
    g_error_free(error);
  } else {
    std::string json = "null";
    if (!jsc_value_is_undefined(value)) {
      gchar* text = jsc_value_to_json(value, 0);
      if (text) json = text;
      g_free(text);
    }
    g_object_unref(value);
    write_answer(call->request, "{\"ok\":true,\"value\":" + json + "}");
  }
  driver().running = false;
}

gboolean poll(gpointer) {
  Driver& d = driver();
  if (d.running) return G_SOURCE_CONTINUE;
  std::error_code failed;
  std::vector<fs::path> requests;
  for (const auto& entry : fs::directory_iterator(d.folder, failed))
    if (entry.path().extension() == ".js") requests.push_back(entry.path());
  if (failed || requests.empty()) return G_SOURCE_CONTINUE;
  std::sort(requests.begin(), requests.end());
  const fs::path request = requests.front();
  std::ifstream in(request, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  in.close();
  fs::path taken = request;
  taken.replace_extension(".taken");
  fs::rename(request, taken, failed);

  const bool wallpaper = request.stem().string().ends_with("-wallpaper");
  WebKitWebView* view = view_showing(wallpaper ? "/wallpaper.html" : "/index.html");
  if (!view) {
    write_answer(request, "{\"ok\":false,\"error\":\"no such page\"}");
    return G_SOURCE_CONTINUE;
  }
  d.running = true;
  const std::string script = body.str();
  webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_done, new Call{request});
  return G_SOURCE_CONTINUE;
}

const bool installed = [] {
  const char* folder = std::getenv("KORVANE_E2E_DRIVER_DIR");
  if (!folder || !*folder) return false;
  driver().folder = folder;
  g_timeout_add(25, poll, nullptr);
  return true;
}();

}  // namespace
