#include "signin/watch.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "shared_signin/folder.h"
#include "signin/signin_context.h"
#include "url/url.h"

namespace shell {

bool check_signed_out_elsewhere(frame::WebView main, const std::string& start_address) {
  const std::int64_t marker = shared_signin::read_signed_out_at(shared_signin::signin_dir());
  std::int64_t last = last_signed_out_at.load();
  // The watcher thread and the focus handler may tick at the same moment:
  // only the one whose exchange succeeds acts on this marker value.
  if (marker > last && last_signed_out_at.compare_exchange_strong(last, marker)) {
    signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    // The start address opens once the cookies are gone: a load started
    // earlier could still carry them.
    auto address = url::parse(start_address);
    std::string href = address ? address->href() : std::string();
    return main.clear_browsing_data([main, href]() mutable {
                 if (!href.empty()) (void)main.navigate(href);
               }).ok();
  }
  return main.url().ok();
}

void signout_watch_loop(frame::WebView main, std::string start_address) {
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  } while (check_signed_out_elsewhere(main, start_address));
}

void on_main_window_event(frame::WebView main, const std::string& start_address,
                          const frame::WindowEvent& event) {
  if (event.kind == frame::WindowEvent::Kind::Focused && event.focused) {
    (void)check_signed_out_elsewhere(main, start_address);
  }
}

bool install_signout_watch(frame::Window main, std::string start_address) {
  if (!shared_signin_enabled()) return false;
  // The app keeps its listeners; a listener holding the app strongly would
  // keep both alive for good.
  std::weak_ptr<frame::detail::AppCore> core = main.app().core();
  main.on_event([core, label = main.label(), start_address](const frame::WindowEvent& event) {
    if (auto app = core.lock()) on_main_window_event(frame::WebView(std::move(app), label), start_address, event);
  });
  std::thread(signout_watch_loop, main.webview(), std::move(start_address)).detach();
  return true;
}

}  // namespace shell
