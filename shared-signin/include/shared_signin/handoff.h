// The hand-off address that opens the panel already signed in.
#pragma once

#include <string>
#include <string_view>

namespace shared_signin {

// origin + "/api/sso/session?ticket=" + percent_encode(ticket) + "&next=" +
// percent_encode(next). Without an origin: settings::SIGNIN_ORIGIN.
std::string handoff_url(std::string_view ticket, std::string_view next);
std::string handoff_url(std::string_view origin, std::string_view ticket, std::string_view next);

// Every byte but A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The path, query and fragment of an address ("/" when it has none), with a
// leading run of slashes collapsed to one.
std::string url_path(std::string_view address);

}  // namespace shared_signin
