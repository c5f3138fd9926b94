/* temp_file_hooks.c - preloaded into the command by the signal tests, to land a signal exactly
 * in a window of a temporary file's life instead of hoping for it. At the step named by
 * NLMEANS_HOOK (open: just after the file is created; remove: just before it is removed;
 * rename-before, rename-after: around its rename) it sends the process the signal
 * NLMEANS_HOOK_SIGNAL, once, creates the file NLMEANS_HOOK_FIRED to say so, and sleeps 300 ms
 * so that whatever thread may take the signal does. Temporary files are those named
 * ".NAME.HEX.tmp"; every other call passes straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int isTemporary(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    const size_t n = strlen(base);
    return base[0] == '.' && n > 5 && strcmp(base + n - 4, ".tmp") == 0;
}

static void fire(const char* step, const char* path) {
    static int fired = 0;
    const char* hook = getenv("NLMEANS_HOOK");
    const char* sig = getenv("NLMEANS_HOOK_SIGNAL");
    if (fired || !hook || !sig || strcmp(hook, step) != 0 || !isTemporary(path))
        return;
    fired = 1;
    const char* marker = getenv("NLMEANS_HOOK_FIRED");
    if (marker) {
        const int fd = open(marker, O_WRONLY | O_CREAT, 0600);
        if (fd >= 0)
            close(fd);
    }
    const int saved = errno;
    kill(getpid(), atoi(sig));
    struct timespec left = {0, 300 * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

typedef FILE* (*FopenFn)(const char*, const char*);
typedef int (*PathFn)(const char*);
typedef int (*RenameFn)(const char*, const char*);

FILE* fopen(const char* path, const char* mode) {
    FILE* file = REAL("fopen", FopenFn)(path, mode);
    if (file)
        fire("open", path);
    return file;
}

FILE* fopen64(const char* path, const char* mode) {
    FILE* file = REAL("fopen64", FopenFn)(path, mode);
    if (file)
        fire("open", path);
    return file;
}

int remove(const char* path) {
    fire("remove", path);
    return REAL("remove", PathFn)(path);
}

int unlink(const char* path) {
    fire("remove", path);
    return REAL("unlink", PathFn)(path);
}

int rename(const char* from, const char* to) {
    fire("rename-before", from);
    const int result = REAL("rename", RenameFn)(from, to);
    if (result == 0)
        fire("rename-after", from);
    return result;
}
