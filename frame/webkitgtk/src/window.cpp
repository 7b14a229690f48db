// Windows: settings to a GtkWindow with its WebKitWebView, window operations,
// state queries and the window's and web view's signals.
//
// A window created hidden keeps its web view in a shown GtkOffscreenWindow of
// the size the window will have: a page in an unmapped window gets no
// animation frames (it stays "hidden" with a 0x0 viewport), and pages that
// wait for a frame before they report ready would never report. On the first
// show the web view moves into the real window: same document, no reload.
#include <cmath>
#include <cstdio>

#include "gtk_backend.h"

namespace frame::webkitgtk {

namespace {

BackendHost* host_of(WindowRec* rec) { return rec->backend ? rec->backend->host() : nullptr; }

// ---- the window's signals ---------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  if (BackendHost* h = host_of(rec)) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::CloseRequested;
    h->window_event(rec->label, e);
  }
  return FALSE;  // let GTK destroy the window
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  rec->backend->forget_window(rec);  // destroys rec
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  bool in = event->in != 0;
  if (rec->focused == in) return FALSE;
  rec->focused = in;
  if (BackendHost* h = host_of(rec)) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Focused;
    e.focused = in;
    h->window_event(rec->label, e);
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  GdkWindowState s = event->new_window_state;
  rec->maximized = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  rec->minimized = (s & GDK_WINDOW_STATE_ICONIFIED) != 0;
  rec->fullscreen = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  BackendHost* h = host_of(rec);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  bool resized = width != rec->last_width || height != rec->last_height;
  bool moved = event->x != rec->last_x || event->y != rec->last_y;
  rec->last_width = width;
  rec->last_height = height;
  rec->last_x = event->x;
  rec->last_y = event->y;
  if (h && resized) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Resized;
    h->window_event(rec->label, e);
  }
  if (h && moved) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Moved;
    h->window_event(rec->label, e);
  }
  return FALSE;
}

// ---- the web view's signals ---------------------------------------------------

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  if (event == WEBKIT_LOAD_STARTED) rec->tls_failed_uri.clear();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (BackendHost* h = host_of(rec)) h->page_loaded(rec->label);
}

// Asks the host for a replacement of the engine's error page.
gboolean report_failure(WindowRec* rec, LoadFailure failure) {
  BackendHost* h = host_of(rec);
  if (!h) return FALSE;
  std::weak_ptr<int> alive = rec->alive;
  WebKitWebView* view = rec->view;
  std::optional<std::string> html = h->load_failed(rec->label, failure);
  // The host's handler may have closed the window.
  if (!html || alive.expired()) return FALSE;
  webkit_web_view_load_html(view, html->c_str(), nullptr);
  return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  LoadFailure f;
  f.uri = uri ? uri : "";
  if (error) {
    f.domain = g_quark_to_string(error->domain);
    f.code = error->code;
    f.cancelled = error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    f.interrupted = error->domain == WEBKIT_POLICY_ERROR &&
                    (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ||
                     error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE ||
                     error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI);
    f.message = error->message ? error->message : "";
  }
  const bool interrupted = f.interrupted;
  // Unless the host gives a page, an interrupted load keeps the page shown:
  // the engine's own error page would replace it.
  return report_failure(rec, std::move(f)) || interrupted;
}

std::string tls_flags_text(GTlsCertificateFlags flags) {
  struct Name {
    GTlsCertificateFlags flag;
    const char* text;
  };
  static const Name names[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "bad identity"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not yet valid"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "generic error"},
  };
  std::string out;
  for (const auto& n : names) {
    if (!(flags & n.flag)) continue;
    if (!out.empty()) out += ", ";
    out += n.text;
  }
  return out.empty() ? "unknown" : out;
}

// A certificate the web view does not accept. Reported like any failed load;
// when the host gives no page the engine goes on to "load-failed", which is
// then not reported a second time.
gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                       gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  LoadFailure f;
  f.uri = uri ? uri : "";
  f.domain = g_quark_to_string(G_TLS_ERROR);
  f.code = G_TLS_ERROR_BAD_CERTIFICATE;
  f.message = "the server's TLS certificate is not accepted: " + tls_flags_text(flags);
  std::string uri_text = f.uri;
  std::weak_ptr<int> alive = rec->alive;
  gboolean handled = report_failure(rec, std::move(f));
  if (!handled && !alive.expired()) rec->tls_failed_uri = uri_text;
  return handled;
}

gboolean on_load_failed_after_tls(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                  GError* error, gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  if (!rec->tls_failed_uri.empty() && uri && rec->tls_failed_uri == uri) {
    rec->tls_failed_uri.clear();
    return FALSE;  // reported already
  }
  rec->tls_failed_uri.clear();
  return on_load_failed(view, event, uri, error, data);
}

// Responses the web view would not show (a download, a type it cannot
// display) are refused here, so that nothing is saved anywhere: the load
// ends as one the engine's policy interrupted and the page stays.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  bool attachment = false;
  char* disposition = nullptr;
  if (headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
    attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
  }
  if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Drag and drop off: what comes from outside the web view (another program,
// another window) is refused before the web view sees it, so a drop never
// reaches the page and never opens what it carries; a drag the page started
// itself (its source is this web view) goes on as in a browser. Removing the
// web view's drop target instead would end the page's own drag and drop too.
bool from_outside(GtkWidget* view, GdkDragContext* drag) { return gtk_drag_get_source_widget(drag) != view; }

gboolean on_outside_drag_motion(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!from_outside(view, drag)) return FALSE;
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_outside_drag_drop(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!from_outside(view, drag)) return FALSE;
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

void on_outside_drag_leave(GtkWidget* view, GdkDragContext* drag, guint, gpointer) {
  if (from_outside(view, drag)) g_signal_stop_emission_by_name(view, "drag-leave");
}

void on_outside_drag_data(GtkWidget* view, GdkDragContext* drag, gint, gint, GtkSelectionData*, guint,
                          guint, gpointer) {
  if (from_outside(view, drag)) g_signal_stop_emission_by_name(view, "drag-data-received");
}

void refuse_outside_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_outside_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_outside_drag_drop), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_outside_drag_leave), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_outside_drag_data), nullptr);
}

// ---- sizes --------------------------------------------------------------------

int px(double logical) { return static_cast<int>(std::lround(logical)); }

GdkRectangle work_area_for(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* w = gtk_widget_get_window(window)) {
    monitor = gdk_display_get_monitor_at_window(display, w);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1280, 800};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void set_background(WindowRec& rec, const Color& c) {
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(rec.view, &rgba);
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", c.r, c.g,
                c.b, c.a / 255.0);
  rec.css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(rec.css, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(rec.window),
                                 GTK_STYLE_PROVIDER(rec.css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

WebKitSettings* make_settings() {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
  return s;
}

// The first show of a window created hidden: the web view moves from the
// offscreen holder into the real window.
void take_view_from_holder(WindowRec& rec) {
  if (!rec.holder) return;
  GtkWidget* view = GTK_WIDGET(rec.view);
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(rec.holder), view);
  gtk_widget_set_size_request(view, -1, -1);
  gtk_container_add(GTK_CONTAINER(rec.window), view);
  g_object_unref(view);
  gtk_widget_destroy(rec.holder);
  rec.holder = nullptr;
  gtk_widget_show(view);
}

void center_window(WindowRec& rec) {
  GtkWindow* w = GTK_WINDOW(rec.window);
  if (!gtk_widget_get_mapped(rec.window)) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area = work_area_for(rec.window);
  int width = 0, height = 0;
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* g = gtk_widget_get_window(rec.window)) gdk_window_get_frame_extents(g, &frame);
  width = frame.width;
  height = frame.height;
  if (width <= 0 || height <= 0) gtk_window_get_size(w, &width, &height);
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

Json size_json(int w, int h, int scale) {
  return Json{{"width", static_cast<std::int64_t>(w) * scale},
              {"height", static_cast<std::int64_t>(h) * scale}};
}
Json point_json(int x, int y, int scale) {
  return Json{{"x", static_cast<std::int64_t>(x) * scale}, {"y", static_cast<std::int64_t>(y) * scale}};
}

}  // namespace

Result<std::unique_ptr<WindowRec>> build_window(GtkBackend& backend, const WindowSettings& s) {
  const Context& context = backend.host()->context();
  auto rec = std::make_unique<WindowRec>();
  rec->label = s.label;
  rec->backend = &backend;
  rec->above = s.always_on_top;

  rec->content = make_content_manager(rec.get(), context.global_api, s.init_scripts);
  WebKitSettings* settings = make_settings();
  rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context(),
                                           "user-content-manager", rec->content, "settings",
                                           settings, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(rec->view);

  rec->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(rec->window);
  gtk_window_set_title(w, s.title.c_str());
  gtk_window_set_default_size(w, px(s.inner_size.width), px(s.inner_size.height));
  if (s.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = px(s.min_inner_size->width);
    geometry.min_height = px(s.min_inner_size->height);
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (!s.resizable) {
    // A window that cannot be resized takes its child's size request.
    gtk_widget_set_size_request(GTK_WIDGET(rec->view), px(s.inner_size.width),
                                px(s.inner_size.height));
  }
  gtk_window_set_resizable(w, s.resizable);
  gtk_window_set_decorated(w, s.decorations);
  gtk_window_set_keep_above(w, s.always_on_top);
  if (s.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(w, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, s.skip_taskbar);
  gtk_window_set_focus_on_map(w, s.focused);
  if (s.background_color) set_background(*rec, *s.background_color);
  if (s.maximized) gtk_window_maximize(w);
  if (!s.drag_drop) refuse_outside_drops(rec->view);

  g_signal_connect(rec->window, "delete-event", G_CALLBACK(on_delete), rec.get());
  g_signal_connect(rec->window, "destroy", G_CALLBACK(on_destroy), rec.get());
  g_signal_connect(rec->window, "focus-in-event", G_CALLBACK(on_focus), rec.get());
  g_signal_connect(rec->window, "focus-out-event", G_CALLBACK(on_focus), rec.get());
  g_signal_connect(rec->window, "window-state-event", G_CALLBACK(on_window_state), rec.get());
  g_signal_connect(rec->window, "configure-event", G_CALLBACK(on_configure), rec.get());
  g_signal_connect(rec->view, "load-changed", G_CALLBACK(on_load_changed), rec.get());
  g_signal_connect(rec->view, "load-failed", G_CALLBACK(on_load_failed_after_tls), rec.get());
  g_signal_connect(rec->view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), rec.get());
  g_signal_connect(rec->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  // The load starts before the view is shown. The first load launches the
  // web process; a view drawn before its process has launched makes GTK's
  // draw wait for a backing store that cannot come yet, and the main loop
  // stands still for WebKit's half-second timeout (seen as a splash painted
  // 500 ms late in about one start in four).
  std::string uri = s.url.resolved();
  webkit_web_view_load_uri(rec->view, uri.c_str());

  if (s.visible) {
    gtk_container_add(GTK_CONTAINER(rec->window), GTK_WIDGET(rec->view));
    gtk_widget_show(GTK_WIDGET(rec->view));
    if (s.focused) {
      gtk_window_present(w);
    } else {
      gtk_widget_show(rec->window);
    }
  } else {
    int width = px(s.inner_size.width), height = px(s.inner_size.height);
    if (s.maximized) {
      GdkRectangle area = work_area_for(rec->window);
      width = area.width;
      height = area.height;
    }
    rec->holder = gtk_offscreen_window_new();
    gtk_widget_set_size_request(GTK_WIDGET(rec->view), width, height);
    gtk_container_add(GTK_CONTAINER(rec->holder), GTK_WIDGET(rec->view));
    gtk_widget_show_all(rec->holder);
  }

  return rec;
}

void destroy_window(WindowRec& rec) {
  rec.alive.reset();
  if (rec.content) {
    g_signal_handlers_disconnect_by_data(rec.content, &rec);
    webkit_user_content_manager_unregister_script_message_handler_in_world(rec.content, RELAY_HANDLER,
                                                                  RELAY_WORLD);
  }
  if (rec.view) g_signal_handlers_disconnect_by_data(rec.view, &rec);
  if (GtkWidget* w = rec.window) {
    rec.window = nullptr;
    g_signal_handlers_disconnect_by_data(w, &rec);
    gtk_widget_destroy(w);
  }
  if (GtkWidget* holder = rec.holder) {
    rec.holder = nullptr;
    gtk_widget_destroy(holder);
  }
  if (rec.view) {
    gtk_widget_destroy(GTK_WIDGET(rec.view));
    g_object_unref(rec.view);
    rec.view = nullptr;
  }
  if (rec.content) {
    g_object_unref(rec.content);
    rec.content = nullptr;
  }
  if (rec.css) {
    g_object_unref(rec.css);
    rec.css = nullptr;
  }
}

Status apply_window_op(WindowRec& rec, WindowOp op, const WindowOpArgs& args) {
  GtkWindow* w = GTK_WINDOW(rec.window);
  switch (op) {
    case WindowOp::Show:
      take_view_from_holder(rec);
      gtk_widget_show(rec.window);
      return {};
    case WindowOp::Hide:
      if (!rec.holder) gtk_widget_hide(rec.window);
      return {};
    case WindowOp::Focus:
      take_view_from_holder(rec);
      gtk_window_present(w);
      return {};
    case WindowOp::Close:
      return {};  // the backend forgets the window itself
    case WindowOp::SetInnerSize: {
      if (!(args.size.width >= 1 && args.size.height >= 1 && args.size.width <= 100000 &&
            args.size.height <= 100000)) {
        return Error{"invalid window size"};
      }
      int width = px(args.size.width), height = px(args.size.height);
      if (rec.holder || !gtk_window_get_resizable(w)) {
        gtk_widget_set_size_request(GTK_WIDGET(rec.view), width, height);
      }
      gtk_window_resize(w, width, height);
      return {};
    }
    case WindowOp::Center:
      center_window(rec);
      return {};
    case WindowOp::Maximize:
      gtk_window_maximize(w);
      return {};
    case WindowOp::Unmaximize:
      gtk_window_unmaximize(w);
      return {};
    case WindowOp::SetFullscreen:
      if (args.flag) {
        gtk_window_fullscreen(w);
      } else {
        gtk_window_unfullscreen(w);
      }
      return {};
    case WindowOp::SetDecorations:
      gtk_window_set_decorated(w, args.flag);
      return {};
  }
  return Error{"unknown window operation"};
}

Result<Json> query_window(const WindowRec& rec, std::string_view name) {
  GtkWindow* w = GTK_WINDOW(rec.window);
  int scale = gtk_widget_get_scale_factor(rec.window);
  GdkWindow* gdk = gtk_widget_get_realized(rec.window) ? gtk_widget_get_window(rec.window) : nullptr;
  bool visible = !rec.holder && gtk_widget_get_visible(rec.window);

  if (name == "title") {
    const gchar* t = gtk_window_get_title(w);
    return Json(std::string(t ? t : ""));
  }
  if (name == "is_visible") return Json(visible);
  if (name == "is_maximized") return Json(rec.maximized);
  if (name == "is_minimized") return Json(rec.minimized);
  if (name == "is_fullscreen") return Json(rec.fullscreen);
  if (name == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(w)));
  if (name == "is_focused") return Json(visible && gtk_window_is_active(w));
  if (name == "is_resizable") return Json(static_cast<bool>(gtk_window_get_resizable(w)));
  if (name == "is_always_on_top") return Json(rec.above);
  if (name == "is_enabled") return Json(static_cast<bool>(gtk_widget_get_sensitive(rec.window)));
  if (name == "is_closable") return Json(static_cast<bool>(gtk_window_get_deletable(w)));
  if (name == "is_maximizable") return Json(static_cast<bool>(gtk_window_get_resizable(w)));
  if (name == "is_minimizable") return Json(true);
  if (name == "scale_factor") return Json(scale);
  if (name == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width, height, scale);
  }
  if (name == "outer_size") {
    if (gdk && visible) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      return size_json(frame.width, frame.height, scale);
    }
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width, height, scale);
  }
  if (name == "inner_position") {
    int x = 0, y = 0;
    if (gdk && visible) {
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(w, &x, &y);
    }
    return point_json(x, y, scale);
  }
  if (name == "outer_position") {
    int x = 0, y = 0;
    if (gdk && visible) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    } else {
      gtk_window_get_position(w, &x, &y);
    }
    return point_json(x, y, scale);
  }
  if (name == "webview_size") {
    GtkWidget* v = GTK_WIDGET(rec.view);
    return size_json(gtk_widget_get_allocated_width(v), gtk_widget_get_allocated_height(v), scale);
  }
  if (name == "webview_position") {
    int x = 0, y = 0;
    if (!rec.holder) {
      gtk_widget_translate_coordinates(GTK_WIDGET(rec.view), rec.window, 0, 0, &x, &y);
    }
    return point_json(x, y, scale);
  }
  return Error{"unknown window query `" + std::string(name) + "`"};
}

}  // namespace frame::webkitgtk
