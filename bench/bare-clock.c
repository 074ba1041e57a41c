/* The floor every figure of the benchmark is a ratio to: a bare WebKitGTK
 * window showing a clock that changes every second, nothing else.
 *
 * usage: bare-clock SECONDS      (ends itself after SECONDS)
 * environment: SIZE=WxH (default 1920x1080), NOACCEL=1 turns hardware
 * acceleration off. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char *html =
    "<!doctype html><html><head><meta charset=utf-8><style>html,body{margin:0;height:100%;background:#f3efe6;"
    "font:64px sans-serif;display:flex;align-items:center;justify-content:center}</style></head><body>"
    "<div id=c></div><script>function t(){document.getElementById('c').textContent=new Date().toLocaleTimeString()}"
    "t();setInterval(t,1000)</script></body></html>";

static gboolean quit(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  int width = 1920, height = 1080;
  const char *size = getenv("SIZE");
  if (size && sscanf(size, "%dx%d", &width, &height) != 2) {
    fprintf(stderr, "SIZE must be WxH\n");
    return 2;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare clock");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget *view = webkit_web_view_new();
  if (getenv("NOACCEL"))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "about:blank");
  gtk_widget_show_all(window);
  g_timeout_add_seconds(argc > 1 ? atoi(argv[1]) : 60, quit, NULL);
  gtk_main();
  return 0;
}
