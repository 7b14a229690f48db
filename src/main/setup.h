// The setup step: run once on the event-loop thread before any window
// exists; builds the splash window and the hidden main window.
#pragma once

#include <string>
#include <string_view>

#include "frame/frame.h"

namespace shell {

// What shell_main hands to the setup step.
struct SetupEnv {
  std::string title;
  std::string start_address;
};

os::Status setup_app(frame::App& app, const SetupEnv& env);

// "تولوان" when the user's default UI language is Persian, else "Tolvane".
std::string product_display_name();

// The installer language recorded in the registry: "fa", "en", "ar" or "".
std::string detect_ui_language(const frame::Context& context);
// The language for the last token of a "reg query" answer; none when the
// token is not a decimal number (the next candidate is then tried).
std::optional<std::string> ui_language_from_reg_output(std::string_view output);

// The two start windows' settings.
frame::WindowSettings splash_window_settings(const std::string& title, const std::string& ui_language);
frame::WindowSettings main_window_settings(const std::string& title, const frame::WebviewUrl& url,
                                           const std::string& start_address,
                                           const std::string& ui_language);

}  // namespace shell
