// The start-up sign-in: a stored shared record becomes a one-time hand-off
// address that opens the panel already signed in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Why no hand-off happens.
enum class StartOutcome { NoRecord, Refused, Offline, Busy, NoVault };
// "no-record", "refused", "offline", "busy", "no-vault".
std::string_view start_outcome_text(StartOutcome outcome);

// Runs on the event-loop thread before any window exists and blocks it for
// its server calls. Refreshes the stored session (storing the rotated
// record), asks for an SSO ticket and gives the hand-off address whose next
// path is that of `start_address`; none means the main window opens
// `start_address` itself. A refused refresh or ticket deletes the record.
// Logs one line. Also records the current signed-out marker as acted on.
std::optional<std::string> startup_signin(const std::string& start_address);

}  // namespace shell
