/* The native clock of the round-trip figure, loaded into the program under
 * measurement with LD_PRELOAD. It stands in front of the engine's
 * webkit_script_message_reply_return_value, which the shell and the bare
 * program both call once for every answered page call, and notes the
 * monotonic time in microseconds of each call into the file named by
 * MOXEL_BENCH_REPLY_CLOCK. The time between two answers is one whole cycle:
 * the answer back to the page and the page's next call out.
 *
 * The file is mapped shared, so the times are in it even when the program
 * is killed: the first 8 bytes hold the count, then one 8-byte time each.
 * Neither program is changed, and both are timed at the same place. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#define CAPACITY (1u << 20)

typedef void (*return_value_fn)(void*, void*);

static return_value_fn real_return_value;
static uint64_t* slots; /* slots[0]: the count */
static int state;       /* 0: not opened, 1: recording, 2: off */

static void open_clock(void) {
  const char* path = getenv("MOXEL_BENCH_REPLY_CLOCK");
  state = 2;
  if (!path || !*path) return;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t size = (CAPACITY + 1) * sizeof(uint64_t);
  if (ftruncate(fd, (off_t)size) == 0) {
    void* map = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      slots = map;
      state = 1;
    }
  }
  close(fd);
}

void webkit_script_message_reply_return_value(void* reply, void* value) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  if (!real_return_value) {
    real_return_value = (return_value_fn)dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value");
  }
  if (state == 0) open_clock();
  if (state == 1 && slots[0] < CAPACITY) {
    slots[1 + slots[0]] = (uint64_t)ts.tv_sec * 1000000u + (uint64_t)(ts.tv_nsec / 1000);
    __atomic_store_n(&slots[0], slots[0] + 1, __ATOMIC_RELEASE);
  }
  if (real_return_value) real_return_value(reply, value);
}
