// How a detached child's reaper thread is started: pthread_create, unless a
// test puts something in its place to see what happens when the system
// refuses the thread.
#pragma once

#include <pthread.h>

namespace os::detail {

using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
ThreadStart& reaper_thread_start();

}  // namespace os::detail
