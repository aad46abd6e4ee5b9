/* Preloaded into the install driver. Counts the calls that rename or remove something and
   - KORVANTA_KILL_AT=n: kills the process with SIGKILL right before the n-th,
   - KORVANTA_FAIL_AT=n: makes the n-th fail with EIO instead of running,
   - KORVANTA_COUNT_FILE=path: writes the count there at exit,
   - KORVANTA_NO_EXCHANGE: makes renameat2 refuse RENAME_EXCHANGE, as some file systems do,
   so that a test can stop or break an installation at every step. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A preloaded library has nowhere else to keep its count. */
static long calls;

/* Nonzero when this call is to fail. */
static int step(void) {
  ++calls;
  const char* kill_at = getenv("KORVANTA_KILL_AT");
  if (kill_at && calls == atol(kill_at)) raise(SIGKILL);
  const char* fail_at = getenv("KORVANTA_FAIL_AT");
  if (fail_at && calls == atol(fail_at)) {
    errno = EIO;
    return 1;
  }
  return 0;
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("KORVANTA_COUNT_FILE");
  FILE* out = path ? fopen(path, "w") : NULL;
  if (out) {
    fprintf(out, "%ld\n", calls);
    fclose(out);
  }
}

static void* next(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

/* dlsym gives an object pointer; ISO C has no cast from it to a function pointer. */
#define REAL(type, name)         \
  type real = NULL;              \
  {                              \
    void* p = next(#name);       \
    memcpy(&real, &p, sizeof p); \
  }

typedef int (*path_fn)(const char*);
typedef int (*at_fn)(int, const char*, int);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);

int rename(const char* from, const char* to) {
  REAL(rename_fn, rename);
  if (step()) return -1;
  return real(from, to);
}

int renameat(int fd1, const char* from, int fd2, const char* to) {
  REAL(renameat_fn, renameat);
  if (step()) return -1;
  return real(fd1, from, fd2, to);
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  REAL(renameat2_fn, renameat2);
  if (step()) return -1;
  if ((flags & RENAME_EXCHANGE) && getenv("KORVANTA_NO_EXCHANGE")) {
    errno = EINVAL;
    return -1;
  }
  return real(fd1, from, fd2, to, flags);
}

int unlink(const char* path) {
  REAL(path_fn, unlink);
  if (step()) return -1;
  return real(path);
}

int unlinkat(int fd, const char* path, int flags) {
  REAL(at_fn, unlinkat);
  if (step()) return -1;
  return real(fd, path, flags);
}

int rmdir(const char* path) {
  REAL(path_fn, rmdir);
  if (step()) return -1;
  return real(path);
}

int remove(const char* path) {
  REAL(path_fn, remove);
  if (step()) return -1;
  return real(path);
}
