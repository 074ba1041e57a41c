/* A GTK module that tells when a page shows: loaded into a program unchanged
 * (GTK_MODULES=<absolute path of the built module>), it writes a line each time
 * a web view of a shown top-level window draws a page it has just loaded with
 * content on it (pixels not all of one colour). It can also close a window
 * the way a window manager does, as a user closing it would.
 *
 * environment: BENCH_T0 launch time in ns since the epoch (times are written
 * in ms since then); BENCH_OUT file the lines are appended to (default:
 * standard error); BENCH_TITLE only windows of this title; BENCH_CLOSE_TITLE
 * and BENCH_CLOSE_AFTER (s): close the window of that title that long after
 * the start.
 *
 * lines: "content <view number> <ms> <window title>", "closed <ms> <title>" */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

typedef struct {
  int number;
  gboolean waiting; /* a load was committed and has not been seen with content */
  gboolean checking;
  long long drawn_at;
} View;

static FILE *out;
static long long t0;
static const char *title_wanted;
static int views;

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static const char *title_of(GtkWidget *widget) {
  GtkWidget *top = gtk_widget_get_toplevel(widget);
  const char *title = GTK_IS_WINDOW(top) ? gtk_window_get_title(GTK_WINDOW(top)) : NULL;
  return title ? title : "";
}

static gboolean has_content(GtkWidget *widget) {
  GdkWindow *window = gtk_widget_get_window(widget);
  int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  if (!window || width <= 0 || height <= 0) return FALSE;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  /* The view may draw into its parent's native window: read its own rectangle. */
  int x = gdk_window_has_native(window) ? 0 : a.x, y = gdk_window_has_native(window) ? 0 : a.y;
  GdkPixbuf *pixels = gdk_pixbuf_get_from_window(window, x, y, width, height);
  if (!pixels) return FALSE;
  const guchar *p = gdk_pixbuf_read_pixels(pixels);
  int stride = gdk_pixbuf_get_rowstride(pixels), channels = gdk_pixbuf_get_n_channels(pixels);
  gboolean varied = FALSE;
  for (int row = 0; row < height && !varied; row += 2)
    for (int col = 0; col < width; col += 2) {
      const guchar *q = p + row * stride + col * channels;
      if (q[0] != p[0] || q[1] != p[1] || q[2] != p[2]) {
        varied = TRUE;
        break;
      }
    }
  g_object_unref(pixels);
  return varied;
}

static gboolean check(gpointer data) {
  GtkWidget *widget = data;
  View *v = g_object_get_data(G_OBJECT(widget), "bench-view");
  v->checking = FALSE;
  if (v->waiting && has_content(widget)) {
    v->waiting = FALSE;
    fprintf(out, "content %d %.1f %s\n", v->number, (v->drawn_at - t0) / 1e6, title_of(widget));
    fflush(out);
  }
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

/* A handler, not an emission hook: GTK skips the signal of a widget that has
 * no handler and calls its draw function directly. */
static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer data) {
  (void)cr;
  View *v = data;
  if (!v->waiting || v->checking || !gtk_widget_get_mapped(gtk_widget_get_toplevel(widget))) return FALSE;
  if (title_wanted && strcmp(title_of(widget), title_wanted) != 0) return FALSE;
  /* The pixels are on screen once this draw is over. */
  v->checking = TRUE;
  v->drawn_at = now_ns();
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, check, g_object_ref(widget), NULL);
  return FALSE;
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  if (event == WEBKIT_LOAD_COMMITTED) ((View *)data)->waiting = TRUE;
}

static gboolean on_parent_set(GSignalInvocationHint *hint, guint n, const GValue *params, gpointer data) {
  (void)hint, (void)n, (void)data;
  GObject *instance = g_value_get_object(&params[0]);
  if (!WEBKIT_IS_WEB_VIEW(instance) || g_object_get_data(instance, "bench-view")) return TRUE;
  View *v = g_new0(View, 1);
  v->number = ++views;
  g_object_set_data_full(instance, "bench-view", v, g_free);
  g_signal_connect(instance, "draw", G_CALLBACK(on_draw), v);
  g_signal_connect(instance, "load-changed", G_CALLBACK(on_load), v);
  return TRUE;
}

static gboolean close_window(gpointer data) {
  const char *title = data;
  GList *all = gtk_window_list_toplevels();
  for (GList *item = all; item; item = item->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(item->data)), title) == 0 &&
        gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      /* What GTK does when the window manager asks a window to close. */
      gtk_window_close(GTK_WINDOW(item->data));
      fprintf(out, "closed %.1f %s\n", (now_ns() - t0) / 1e6, title);
      fflush(out);
    }
  g_list_free(all);
  return G_SOURCE_REMOVE;
}

G_MODULE_EXPORT void gtk_module_init(gint *argc, gchar ***argv) {
  (void)argc, (void)argv;
  /* Only this process: WebKit's helper processes would inherit it. */
  g_unsetenv("GTK_MODULES");
  const char *path = getenv("BENCH_OUT");
  out = path ? fopen(path, "a") : NULL;
  if (!out) out = stderr;
  t0 = getenv("BENCH_T0") ? atoll(getenv("BENCH_T0")) : now_ns();
  title_wanted = getenv("BENCH_TITLE");
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("parent-set", GTK_TYPE_WIDGET), 0, on_parent_set, NULL, NULL);
  const char *close_title = getenv("BENCH_CLOSE_TITLE");
  if (close_title) {
    const char *after = getenv("BENCH_CLOSE_AFTER");
    g_timeout_add_seconds(after ? (guint)atoi(after) : 10, close_window, g_strdup(close_title));
  }
}
