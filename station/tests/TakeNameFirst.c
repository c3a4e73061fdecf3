/* Loaded into the station program by a test (LD_PRELOAD): another program saving into the same folder
 * at the same moment, made certain. The first time the program gives a file ending in TAKE_NAME_SUFFIX
 * its name (link or rename), that name is taken just before, by a file holding "another run's data". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int gTaken;

static void TakeFirst(const char* name)
{
    const char* suffix = getenv("TAKE_NAME_SUFFIX");
    const size_t n = strlen(name), s = suffix ? strlen(suffix) : 0;
    if (gTaken || !suffix || !*suffix || n < s || strcmp(name + n - s, suffix) != 0) return;
    gTaken = 1;
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return;
    static const char kData[] = "another run's data\n";
    if (write(fd, kData, sizeof kData - 1) < 0) {
    }
    close(fd);
}

int link(const char* from, const char* to)
{
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
    TakeFirst(to);
    return real(from, to);
}

int rename(const char* from, const char* to)
{
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    TakeFirst(to);
    return real(from, to);
}
