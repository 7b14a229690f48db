// The sign-in server client is not part of the Windows build (it needs
// libcurl). The shared context (context.cpp) asks it for its settings, so
// the test programs link this stand-in: a client record that is never used
// for a request here.
#include "shared_signin/client.h"

namespace shared_signin {

HttpClient signin_http_client() { return HttpClient{}; }

}  // namespace shared_signin
