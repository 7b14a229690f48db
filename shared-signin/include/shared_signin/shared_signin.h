// The shared sign-in library, all of it.
#pragma once

#include "shared_signin/client.h"
#include "shared_signin/context.h"
#include "shared_signin/folder.h"
#include "shared_signin/handoff.h"
#include "shared_signin/outcome.h"
#include "shared_signin/record.h"
#include "shared_signin/signout.h"
#include "shared_signin/store.h"
