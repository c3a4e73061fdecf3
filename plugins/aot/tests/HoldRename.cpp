// Test support, preloaded into a program the test runs: holds the program at the moment it would rename
// a finished file into the name ZELT_TEST_HOLD_RENAME (a name without its folder), after saying so by
// creating the file ZELT_TEST_HELD_AT. The test then stops it there: a moment made certain, not hoped for.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" int rename(const char* from, const char* to) noexcept {
  const char* hold = getenv("ZELT_TEST_HOLD_RENAME");
  if (hold && *hold && to) {
    const char* slash = strrchr(to, '/');
    if (strcmp(slash ? slash + 1 : to, hold) == 0) {
      if (const char* said = getenv("ZELT_TEST_HELD_AT")) close(open(said, O_WRONLY | O_CREAT, 0600));
      for (;;) pause();
    }
  }
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}
