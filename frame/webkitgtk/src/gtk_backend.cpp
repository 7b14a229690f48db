// The event loop, the shared web context and the registry of windows.
#include "gtk_backend.h"

#include <cstdio>
#include <memory>

#include "frame/webkitgtk.h"

namespace frame::webkitgtk {

namespace {

std::string data_folder_name(const Context& context) {
  if (!context.identifier.empty()) return context.identifier;
  if (!context.product_name.empty()) return context.product_name;
  return "frame-app";
}

// The app saves nothing a page offers for download (a link with the download
// attribute goes straight to a download, past the response policy).
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// One web context for every web view: one data store, one sandboxed set of
// web processes, the local page protocol and the test certificate.
Result<WebKitWebContext*> make_web_context(const Context& context) {
  std::string folder = data_folder_name(context);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), folder.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), folder.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  if (!context.test_proxy.empty()) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(context.test_proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }

  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(web, TRUE);
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  register_local_pages(web, &context.pages);
  g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), nullptr);

  if (!context.test_certificate_pem.empty()) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(
        context.test_certificate_pem.data(), static_cast<gssize>(context.test_certificate_pem.size()),
        &error);
    if (!cert) {
      std::string text = std::string("the test certificate does not load: ") +
                         (error ? error->message : "unknown error");
      if (error) g_error_free(error);
      g_object_unref(web);
      return Error{text};
    }
    for (const auto& host : context.test_certificate_hosts) {
      webkit_web_context_allow_tls_certificate_for_host(web, cert, host.c_str());
    }
    g_object_unref(cert);
  }
  return web;
}

void set_default_icon(const Image& icon) {
  if (icon.width == 0 || icon.height == 0) return;
  std::size_t need = std::size_t{icon.width} * icon.height * 4;
  if (icon.rgba.size() != need) {
    std::fprintf(stderr, "frame: the default window icon is not %ux%u RGBA; not set\n", icon.width,
                 icon.height);
    return;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), need);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon.width),
                                                static_cast<int>(icon.height),
                                                static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  shutting_down_ = true;
  {
    std::lock_guard lock(post_mu_);
    accepting_ = false;
    if (wake_) {
      g_source_destroy(wake_);
      g_source_unref(wake_);
      wake_ = nullptr;
    }
  }
  destroy_all_windows();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(post_mu_);
    dropped.swap(posted_);
  }
  dropped.clear();  // outside the lock: a closure's destructor may post
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_object_unref(context_);
}

Status GtkBackend::init(BackendHost& host) {
  if (host_) return Error{"the backend is initialised already"};
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  loop_thread_ = std::this_thread::get_id();
  auto web = make_web_context(host.context());
  if (!web) return Error{web.error()};
  context_ = *web;
  set_default_icon(host.context().default_window_icon);
  host_ = &host;
  loop_ = g_main_loop_new(nullptr, FALSE);
  return {};
}

int GtkBackend::run(std::function<void()> ready) {
  if (!loop_) return 1;
  if (ready) {
    auto* fn = new std::function<void()>(std::move(ready));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        fn, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  {
    std::lock_guard lock(post_mu_);
    if (!posted_.empty() && !wake_) {
      // Closures posted before the loop ran.
      wake_ = g_idle_source_new();
      g_source_set_callback(
          wake_, [](gpointer self) -> gboolean {
            static_cast<GtkBackend*>(self)->drain_posted();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      g_source_attach(wake_, nullptr);
    }
  }
  if (!quit_requested_) g_main_loop_run(loop_);

  // The loop is over: nothing posted from now on will run.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(post_mu_);
    accepting_ = false;
    dropped.swap(posted_);
    if (wake_) {
      g_source_destroy(wake_);
      g_source_unref(wake_);
      wake_ = nullptr;
    }
  }
  dropped.clear();
  shutting_down_ = true;
  destroy_all_windows();
  return exit_code_;
}

void GtkBackend::quit(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  if (loop_) g_main_loop_quit(loop_);
}

bool GtkBackend::post(std::function<void()> fn) {
  std::lock_guard lock(post_mu_);
  if (!accepting_) return false;  // fn is destroyed on return
  posted_.push_back(std::move(fn));
  if (!wake_ && loop_) {
    wake_ = g_idle_source_new();
    g_source_set_callback(
        wake_, [](gpointer self) -> gboolean {
          static_cast<GtkBackend*>(self)->drain_posted();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(wake_, nullptr);  // wakes the default context
  }
  return true;
}

void GtkBackend::drain_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(post_mu_);
    batch.swap(posted_);
    if (wake_) {
      g_source_unref(wake_);  // the source goes with G_SOURCE_REMOVE
      wake_ = nullptr;
    }
  }
  while (!batch.empty()) {
    auto fn = std::move(batch.front());
    batch.pop_front();
    fn();
  }
}

bool GtkBackend::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

WindowRec* GtkBackend::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Status GtkBackend::create_window(const WindowSettings& settings) {
  if (!host_) return Error{"the backend is not initialised"};
  if (settings.label.empty()) return Error{"a window label must not be empty"};
  if (find(settings.label)) {
    return Error{"a window with the label `" + settings.label + "` already exists"};
  }
  auto rec = build_window(*this, settings);
  if (!rec) return Error{rec.error()};
  windows_[settings.label] = std::move(*rec);
  had_window_ = true;
  return {};
}

void GtkBackend::forget_window(WindowRec* rec) {
  auto it = windows_.find(rec->label);
  if (it == windows_.end() || it->second.get() != rec) return;
  std::unique_ptr<WindowRec> owned = std::move(it->second);
  windows_.erase(it);
  std::string label = owned->label;
  destroy_window(*owned);
  owned.reset();
  if (BackendHost* h = host()) h->window_destroyed(label);
  // Closing the last window ends the app, as closing the only window of a
  // desktop program does.
  if (windows_.empty() && had_window_ && !shutting_down_) quit(0);
}

void GtkBackend::destroy_all_windows() {
  while (!windows_.empty()) {
    auto it = windows_.begin();
    std::unique_ptr<WindowRec> owned = std::move(it->second);
    windows_.erase(it);
    destroy_window(*owned);
  }
}

Status GtkBackend::window_op(const std::string& label, WindowOp op, const WindowOpArgs& args) {
  WindowRec* rec = find(label);
  if (!rec) return Error{"window `" + label + "` not found"};
  if (op == WindowOp::Close) {
    forget_window(rec);
    return {};
  }
  return apply_window_op(*rec, op, args);
}

Result<Json> GtkBackend::window_query(const std::string& label, std::string_view name) {
  WindowRec* rec = find(label);
  if (!rec) return Error{"window `" + label + "` not found"};
  return query_window(*rec, name);
}

Result<std::string> GtkBackend::webview_url(const std::string& label) {
  WindowRec* rec = find(label);
  if (!rec) return Error{"webview `" + label + "` not found"};
  const gchar* uri = webkit_web_view_get_uri(rec->view);
  return std::string(uri ? uri : "");
}

Status GtkBackend::navigate(const std::string& label, const std::string& url) {
  WindowRec* rec = find(label);
  if (!rec) return Error{"webview `" + label + "` not found"};
  webkit_web_view_load_uri(rec->view, url.c_str());
  return {};
}

Status GtkBackend::clear_browsing_data(const std::string& label, std::function<void()> done) {
  WindowRec* rec = find(label);
  if (!rec) return Error{"webview `" + label + "` not found"};
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_);
  auto types = static_cast<WebKitWebsiteDataTypes>(
      WEBKIT_WEBSITE_DATA_COOKIES | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE |
      WEBKIT_WEBSITE_DATA_SESSION_STORAGE | WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES |
      WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
      WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE | WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS |
      WEBKIT_WEBSITE_DATA_DOM_CACHE | WEBKIT_WEBSITE_DATA_HSTS_CACHE);
  auto* then = new std::function<void()>(std::move(done));
  webkit_website_data_manager_clear(
      data, types, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(user));
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                      &error)) {
          std::fprintf(stderr, "frame: clearing browsing data failed: %s\n",
                       error ? error->message : "unknown error");
          if (error) g_error_free(error);
        }
        if (*then) (*then)();
      },
      then);
  return {};
}

Status GtkBackend::load_html(const std::string& label, const std::string& html,
                             const std::string& base_uri) {
  WindowRec* rec = find(label);
  if (!rec) return Error{"webview `" + label + "` not found"};
  webkit_web_view_load_html(rec->view, html.c_str(), base_uri.empty() ? nullptr : base_uri.c_str());
  return {};
}

Status GtkBackend::eval_script(const std::string& label, const std::string& script) {
  WindowRec* rec = find(label);
  if (!rec) return Error{"webview `" + label + "` not found"};
  webkit_web_view_evaluate_javascript(rec->view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

Status GtkBackend::with_native(const std::string& label, const std::function<void(void*)>& fn) {
  WindowRec* rec = find(label);
  if (!rec) return Error{"webview `" + label + "` not found"};
  if (fn) fn(rec->view);
  return {};
}

}  // namespace frame::webkitgtk

namespace frame {

std::unique_ptr<Backend> make_webkitgtk_backend() {
  return std::make_unique<webkitgtk::GtkBackend>();
}

}  // namespace frame
