/* Loaded into the station program by a test (LD_PRELOAD): another program saving into the same folder
 * at the same moment, made certain. The first time the program gives a file ending in TAKE_NAME_SUFFIX
 * its name (link or rename), that name is taken just before, by a file holding "another run's data".
 * The first time it gives a file ending in MERGE_LINE_SUFFIX its name, another program adds a line to
 * that file just before, as programs that merge into a folder's files do: under the folder's lock,
 * waiting for it when it is held; "<name>.merged" says when the line is in. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static int gTaken, gMerged;

static int EndsWith(const char* name, const char* suffix)
{
    const size_t n = strlen(name), s = suffix ? strlen(suffix) : 0;
    return s > 0 && n >= s && strcmp(name + n - s, suffix) == 0;
}

static void AppendLine(const char* name)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0644);
    static const char kLine[] = "another program's line\r\n";
    if (fd >= 0 && write(fd, kLine, sizeof kLine - 1) < 0) {
    }
    if (fd >= 0) close(fd);
    char marker[PATH_MAX];
    snprintf(marker, sizeof marker, "%s.merged", name);
    const int done = open(marker, O_WRONLY | O_CREAT, 0644);
    if (done >= 0) close(done);
}

static void MergeLineFirst(const char* name)
{
    if (gMerged || !EndsWith(name, getenv("MERGE_LINE_SUFFIX"))) return;
    gMerged = 1;
    char copy[PATH_MAX];
    snprintf(copy, sizeof copy, "%s", name);
    const int folder = open(dirname(copy), O_RDONLY | O_DIRECTORY);
    if (folder < 0) return;
    if (flock(folder, LOCK_EX | LOCK_NB) == 0) {
        AppendLine(name);
        close(folder);
        return;
    }
    /* Held: the other program waits for it, in a process of its own that holds none of this one's files
     * (a copy of the holder's lock would never let go). */
    if (fork() == 0) {
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != folder) close(fd);
        if (flock(folder, LOCK_EX) == 0) AppendLine(name);
        _exit(0);
    }
    close(folder);
}

static void TakeFirst(const char* name)
{
    if (gTaken || !EndsWith(name, getenv("TAKE_NAME_SUFFIX"))) return;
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
    MergeLineFirst(to);
    return real(from, to);
}
