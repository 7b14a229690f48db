// The baseline of the process benchmarks: the plainest GTK 3 + WebKitGTK
// program that opens the shell's two windows. A 640 x 400 splash window with
// the shell's own splash page bytes (served from a custom scheme), and the
// main window, hidden, whose web view loads the panel page in an offscreen
// holder and moves into the window when the page posts "ready".
//
// The page reaches it through three script message handlers with reply (in
// the default world, no access check, no relay): "bench" answers null (the
// round trip), "chunk" decodes a base64 text and appends the bytes to a file
// (the chunk), "ready" shows the main window.
//
//   bare_shell --panel <https url> [--cert <pem file>]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pages/pages.h"

namespace {

constexpr const char* kScheme = "bare";

struct Bare {
  frame::LocalPageTable pages;
  GtkWidget* splash = nullptr;
  GtkWidget* main_window = nullptr;
  GtkWidget* holder = nullptr;  // the offscreen window the hidden view renders in
  GtkWidget* main_view = nullptr;
  std::FILE* chunk_file = nullptr;
};

Bare* g_bare = nullptr;

const char* content_type(const std::string& path) {
  auto ends = [&](const char* s) {
    std::size_t n = std::strlen(s);
    return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void serve_local(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto body = g_bare->pages.get(path);
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()), content_type(path));
  g_object_unref(stream);
}

void set_black(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The answer is made in the context the message came from.
void reply_json(JSCValue* message, WebKitScriptMessageReply* reply, const char* json) {
  JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), json);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_bench(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  reply_json(message, reply, "null");
  return TRUE;
}

gboolean on_chunk(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(message);
  gsize length = 0;
  g_base64_decode_inplace(text, &length);
  if (!g_bare->chunk_file) {
    char* path = g_build_filename(g_get_tmp_dir(), "bare-shell-chunk.bin", nullptr);
    g_bare->chunk_file = std::fopen(path, "wb");
    g_free(path);
  }
  if (g_bare->chunk_file) {
    std::fwrite(text, 1, length, g_bare->chunk_file);
    std::fflush(g_bare->chunk_file);
  }
  g_free(text);
  reply_json(message, reply, std::to_string(length).c_str());
  return TRUE;
}

gboolean on_ready(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  Bare* b = g_bare;
  if (b->holder) {
    g_object_ref(b->main_view);
    gtk_container_remove(GTK_CONTAINER(b->holder), b->main_view);
    gtk_container_add(GTK_CONTAINER(b->main_window), b->main_view);
    g_object_unref(b->main_view);
    gtk_widget_destroy(b->holder);
    b->holder = nullptr;
    gtk_widget_show_all(b->main_window);
    gtk_window_present(GTK_WINDOW(b->main_window));
  }
  if (b->splash) {
    gtk_widget_destroy(b->splash);
    b->splash = nullptr;
  }
  reply_json(message, reply, "true");
  return TRUE;
}

WebKitWebContext* make_context(const char* cert_file) {
  char* data_dir = g_build_filename(g_get_user_data_dir(), "bare-shell", nullptr);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), "bare-shell", nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(web, TRUE);
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  webkit_web_context_register_uri_scheme(web, kScheme, serve_local, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  if (cert_file) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_file, &error);
    if (!cert) {
      std::fprintf(stderr, "bare_shell: %s\n", error ? error->message : "the certificate does not load");
      std::exit(2);
    }
    for (const char* host : {"127.0.0.1", "localhost"}) webkit_web_context_allow_tls_certificate_for_host(web, cert, host);
    g_object_unref(cert);
  }
  return web;
}

GtkWidget* new_view(WebKitWebContext* web, WebKitUserContentManager* ucm) {
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                            nullptr));
  GdkRGBA black = {0, 0, 0, 1};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);
  return view;
}

void open_splash(Bare& b, WebKitWebContext* web) {
  b.splash = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(b.splash);
  gtk_window_set_title(w, "Tolvane");
  gtk_window_set_default_size(w, 640, 400);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  set_black(b.splash);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  GtkWidget* view = new_view(web, ucm);
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(b.splash), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/splash.html");
  gtk_widget_show_all(b.splash);
}

void open_main(Bare& b, WebKitWebContext* web, const char* panel) {
  b.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(b.main_window);
  gtk_window_set_title(w, "Tolvane");
  gtk_window_set_default_size(w, 1280, 800);
  GdkGeometry min = {};
  min.min_width = 480;
  min.min_height = 360;
  gtk_window_set_geometry_hints(w, nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_window_maximize(w);
  set_black(b.main_window);
  g_signal_connect(b.main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  for (const char* name : {"bench", "chunk", "ready"}) {
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, name, nullptr);
  }
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_bench), nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::chunk", G_CALLBACK(on_chunk), nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::ready", G_CALLBACK(on_ready), nullptr);
  b.main_view = new_view(web, ucm);
  g_object_unref(ucm);

  // Hidden: render in an offscreen window of the size the window will have.
  b.holder = gtk_offscreen_window_new();
  GdkRectangle area = {0, 0, 1280, 800};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  gtk_window_set_default_size(GTK_WINDOW(b.holder), area.width, area.height);
  gtk_container_add(GTK_CONTAINER(b.holder), b.main_view);
  gtk_widget_show_all(b.holder);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(b.main_view), panel);
}

}  // namespace

int main(int argc, char** argv) {
  const char* panel = nullptr;
  const char* cert = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--panel") == 0) panel = argv[i + 1];
    if (std::strcmp(argv[i], "--cert") == 0) cert = argv[i + 1];
  }
  if (!panel) {
    std::fprintf(stderr, "usage: bare_shell --panel <https url> [--cert <pem file>]\n");
    return 2;
  }
  // The same renderer settings the shell starts with.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_shell: cannot open the display\n");
    return 1;
  }
  Bare bare;
  bare.pages = pages::build_local_page_table();
  g_bare = &bare;
  WebKitWebContext* web = make_context(cert);
  open_splash(bare, web);
  open_main(bare, web, panel);
  gtk_main();
  if (bare.chunk_file) std::fclose(bare.chunk_file);
  g_object_unref(web);
  return 0;
}
