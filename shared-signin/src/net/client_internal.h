// Inside the library: the client used when the sign-in client cannot be built.
#pragma once

#include <string>

#include "shared_signin/client.h"

namespace shared_signin {

// No user agent of its own, no connect limit of its own, 30 s per request.
HttpClient fallback_http_client(std::string origin, std::string extra_ca_file);

}  // namespace shared_signin
