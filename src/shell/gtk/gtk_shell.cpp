/*
 * Puts the shell on GTK's main loop. build claims the single-instance name, makes the executor
 * that carries jobs to the UI thread, and gives both to a Shell around a GtkBackend. The backend
 * owns the web context and answers page requests on the application's own scheme from the
 * configured page server. attach has to come before create_window and run_loop, which use the
 * event sink and executor it stores. Hand-overs from later launches are read on another thread and
 * reach the event sink as posted jobs.
 */
#include "shell/gtk/gtk_shell.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "shell/gtk/single_instance.h"
#include "shell/gtk/url_schemes.h"
#include "shell/gtk/web_window.h"

namespace korvane::shell::gtk {
namespace {

namespace fs = std::filesystem;

// Takes over the error and frees it, so the caller must not touch it afterwards. Null gives
// "unknown error".
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Adapts an app indicator and its GTK menu to the tray interface. The creator adds the items first
// and then calls activate once; after that, labels are read and changed by item id.
class IndicatorTray final : public TrayBackend {
 public:
  // Takes over the caller's reference to the indicator. A new menu starts with a floating
  // reference, which sinking turns into one this object owns.
  IndicatorTray(AppIndicator* indicator, std::function<void(const std::string&)> on_item)
      : indicator_(indicator), menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))), on_item_(std::move(on_item)) {}
  ~IndicatorTray() override {
    // The handlers carry this object as a bare pointer, so they are cut before the widgets are
    // torn down.
    for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
    g_object_unref(indicator_);
    // Destroying takes the menu apart even if something else still refers to it; the unref then
    // gives back the reference taken in the constructor.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  void add(const TrayItem& item) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    // The widget gets its own copy of the id, freed together with it, so on_activate does not
    // depend on the TrayItem that was passed in.
    g_object_set_data_full(G_OBJECT(widget), "korvane-item", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    // A borrowed pointer: the menu keeps the widget alive.
    items_[item.id] = widget;
  }

  // Menu items are created hidden, so they are shown before the indicator gets the menu. The
  // active status comes last, when menu and title are in place.
  void activate(const std::string& title) {
    gtk_widget_show_all(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_title(indicator_, title.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  Result<void> set_label(const std::string& id, const std::string& label) override {
    auto found = items_.find(id);
    if (found == items_.end()) return fail("The tray menu has no item " + id);
    gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), label.c_str());
    return success();
  }

  Result<std::string> label(const std::string& id) override {
    auto found = items_.find(id);
    if (found == items_.end()) return fail("The tray menu has no item " + id);
    return std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(found->second)));
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "korvane-item"));
    if (tray->on_item_ && id) tray->on_item_(id);
  }

  AppIndicator* indicator_;
  GtkWidget* menu_;
  std::function<void(const std::string&)> on_item_;
  std::map<std::string, GtkWidget*> items_;
};

// What the scheme handler gets as its user data. WebKit keeps only the address, so the object has
// to stay in place as long as the context can make requests.
struct PageSource {
  std::string host;
  PageServer serve;
};

// Starts from a 404 and replaces it only when the address parses, its host matches and a page
// server is set. The path is passed on still percent-encoded and without the query: "/a%20b?x=1"
// reaches the server as "/a%20b".
void answer_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* source = static_cast<PageSource*>(data);
  PageResponse page{404, "text/plain", "Not found", {}};
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri && g_strcmp0(g_uri_get_host(uri), source->host.c_str()) == 0 && source->serve) {
    // The caller is C code, which an exception must not unwind through, so a failing page server
    // becomes a 500 page.
    try {
      page = source->serve(g_uri_get_path(uri));
    } catch (const std::exception& e) {
      page = {500, "text/plain", std::string("The page could not be served: ") + e.what(), {}};
    }
  }
  if (uri) g_uri_unref(uri);

  // WebKit can read the stream after this function returns. The body therefore moves to the heap,
  // and the GBytes deletes it when its last reference goes, with no second copy of the bytes.
  auto* body = new std::string(std::move(page.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer held) { delete static_cast<std::string*>(held); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  if (!page.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes over the headers, which is why they are not released below like the other
  // objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

class GtkBackend final : public ShellBackend {
 public:
  GtkBackend(const ShellConfig& config, InstanceGuard guard)
      : identifier_(config.identifier),
        product_name_(config.product_name),
        scheme_(config.scheme),
        developer_tools_(config.developer_tools),
        app_data_dir_(config.app_data_dir),
        guard_(std::move(guard)),
        pages_{config.host, config.serve} {
    // An explicit web_data_dir is used as it is, with the cache in its "cache" subfolder.
    // Otherwise both go under the user's data and cache folders, as in
    // ~/.local/share/<identifier>/webkitgtk.
    fs::path data = config.web_data_dir.empty() ? fs::path(g_get_user_data_dir()) / identifier_ / "webkitgtk"
                                                : config.web_data_dir;
    fs::path cache = config.web_data_dir.empty() ? fs::path(g_get_user_cache_dir()) / identifier_ / "webkitgtk"
                                                 : config.web_data_dir / "cache";
    WebKitWebsiteDataManager* storage = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(storage);
    // The context holds its own reference to the data manager.
    g_object_unref(storage);
    // Hands out the address of a member, so the backend must not move while the context lives.
    webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), answer_page_request, &pages_, nullptr);
    // A secure context gives the pages web cryptography; CORS lets their
    // module and fetch requests reach their own origin.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
  }

  ~GtkBackend() override {
    // Joins the reading thread first, as its callback uses this object. The context goes next,
    // while pages_ still exists.
    guard_.stop();
    g_object_unref(context_);
  }

  void attach(BackendEvents& events, std::shared_ptr<UiExecutor> ui) override {
    events_ = &events;
    ui_ = std::move(ui);
  }

  Result<std::shared_ptr<WindowBackend>> create_window(const WindowSpec& spec) override {
    WebWindowContext context{context_, scheme_, pages_.host, developer_tools_, events_};
    return std::shared_ptr<WindowBackend>(std::make_shared<WebWindow>(spec, context));
  }

  Result<std::shared_ptr<TrayBackend>> create_tray(const TraySpec& spec) override {
    const TrayImage& icon = spec.icon;
    // The pixbuf below reads width * height * 4 bytes without knowing the buffer's length, so the
    // size must match exactly: a 32 by 32 icon needs 4096 bytes. The factors are widened before
    // multiplying, so the product is not computed in int.
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
      return fail("The tray icon image does not match its size");
    // The indicator takes icons by name from a folder, so the image goes to a file.
    fs::path folder = fs::path(g_get_user_runtime_dir()) / identifier_;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("Could not create " + folder.string() + ": " + ec.message());
    std::string name = identifier_ + "-tray";
    // The pixbuf borrows the icon's pixels and has no function to free them, so it is saved and
    // released while spec is still there.
    GdkPixbuf* pixels = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixels, (folder / (name + ".png")).c_str(), "png", &error, nullptr);
    g_object_unref(pixels);
    if (!saved) return fail("Could not write the tray icon: " + take_error(error));

    // The indicator gets the icon's name without ".png" and the folder to look it up in.
    AppIndicator* indicator = app_indicator_new_with_path(identifier_.c_str(), name.c_str(),
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (!indicator) return fail("Could not create the tray icon");
    auto tray = std::make_shared<IndicatorTray>(indicator, spec.on_item);
    for (const auto& item : spec.items) tray->add(item);
    tray->activate(spec.tooltip);
    return std::shared_ptr<TrayBackend>(std::move(tray));
  }

  Result<void> open_url(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
      return fail("Could not open " + url + ": " + take_error(error));
    return success();
  }

  Result<void> register_url_schemes(const std::vector<std::string>& schemes) override {
    std::error_code ec;
    // The link gives the absolute path of the running program, however it was started.
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("Could not find this program's path: " + ec.message());
    return register_schemes({identifier_ + ".desktop", product_name_, program, schemes, g_get_user_data_dir(),
                             g_get_user_config_dir()});
  }

  // The set-up's folder, never GLib's own guess, which can be relative.
  Result<fs::path> app_data_dir() override {
    if (app_data_dir_.empty() || !app_data_dir_.is_absolute())
      return fail("The shell was given no absolute application data folder");
    return app_data_dir_;
  }

  void run_loop() override {
    // Hand-overs are read on the guard's own thread: a peer that sends its
    // message slowly, or never ends it, must not hold up the windows. Only
    // the finished hand-over comes to this thread; once the loop has ended
    // the executor drops it.
    guard_.listen([this, ui = ui_](Handover handover) {
      (void)ui->post([this, handover = std::move(handover)]() mutable {
        // Runs on the UI thread, as a job of the executor.
        events_->second_launch(std::move(handover.args), std::move(handover.cwd));
      });
    });
    running_ = true;
    gtk_main();
    running_ = false;
    // Ends the reading thread before returning, so no further hand-over is read once the loop is
    // over.
    guard_.stop();
  }

  void quit() override {
    // GTK allows this call only inside a running main loop; at other times quit does nothing.
    if (running_) gtk_main_quit();
  }

 private:
  std::string identifier_;
  std::string product_name_;
  std::string scheme_;
  bool developer_tools_;
  fs::path app_data_dir_;
  // Holds the single-instance name for as long as the backend lives, since the name goes with its
  // socket.
  InstanceGuard guard_;
  PageSource pages_;
  WebKitWebContext* context_ = nullptr;
  // Borrowed, and null until attach.
  BackendEvents* events_ = nullptr;
  std::shared_ptr<UiExecutor> ui_;
  bool running_ = false;
};

}  // namespace

// Has three outcomes: an error, a success holding a null pointer when the launch was handed over,
// or a shell ready to run.
Result<std::unique_ptr<Shell>> build(ShellConfig config, ShellHooks hooks, CommandTable commands,
                                     std::vector<std::string> args) {
  if (config.identifier.empty()) return fail("The shell needs an application identifier");
  std::error_code ec;
  // The arguments are copied because the Shell takes the originals at the end. If the working
  // folder cannot be read, cwd is empty and nothing is thrown.
  Handover mine{args, fs::current_path(ec).string()};
  // Decided before any display is opened: a second launch shows nothing.
  auto guard = TRY(InstanceGuard::claim(config.identifier, mine));
  if (!guard) return std::unique_ptr<Shell>();
  if (!gtk_init_check(nullptr, nullptr)) return fail("Could not open a display");

  // The wake function needs the executor that is still being constructed, so it reaches it through
  // this slot, filled right afterwards. The pointer is weak because the executor holds the
  // function, and a strong one would keep it alive forever.
  auto slot = std::make_shared<std::weak_ptr<UiExecutor>>();
  auto ui = std::make_shared<UiExecutor>([slot] {
    // GLib lets any thread add a source, and the callback runs on the thread that runs the main
    // loop. The default priority puts the jobs ahead of GTK's redraws, where the usual idle
    // priority would put them behind.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer held) -> gboolean {
          // A wake-up that arrives after the executor is gone finds an expired pointer and does
          // nothing.
          if (auto ui = static_cast<std::weak_ptr<UiExecutor>*>(held)->lock()) ui->run_pending();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<UiExecutor>(*slot),
        [](gpointer held) { delete static_cast<std::weak_ptr<UiExecutor>*>(held); });
  });
  *slot = ui;
  // Copies what it needs from config, so it has to come before the next statement moves config
  // away.
  auto backend = std::make_unique<GtkBackend>(config, std::move(*guard));
  return std::make_unique<Shell>(std::move(config), std::move(hooks), std::move(commands), std::move(args),
                                 std::move(backend), std::move(ui));
}

}  // namespace korvane::shell::gtk
