// A value or a failure of a small, closed kind (NetError, a busy lock, ...):
// the library's name for the errors-as-values type of os/.
#pragma once

#include "os/result.h"

namespace shared_signin {

template <class T, class E>
using Outcome = os::Result<T, E>;

}  // namespace shared_signin
