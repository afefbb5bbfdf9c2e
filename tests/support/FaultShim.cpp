// Loaded with LD_PRELOAD into a program under test: kills the process (SIGKILL, as kill -9 would),
// or stalls the call, at the Nth call of one kind on a file whose path ends (or starts) with a text,
// so a test can end a run at an exact point between its writes and syncs. Nothing happens while
// FAULT_CALL is unset. The program writes from more than one thread: the counts are atomic.
//
//   FAULT_CALL   write | fsync | ftruncate   (write covers write/pwrite/send*, fsync also fdatasync)
//   FAULT_PATH   text the file's path ends or starts with ("socket:" for a network connection)
//   FAULT_AT     N, counted from 1 (default 1)
//   FAULT_ARM    optional "call:text": counting starts only after one such call has been made,
//                e.g. "fsync:backup.txt" for a point after the backup file's sync
//   FAULT_STALL_MS  optional: instead of the kill, the call waits this long first, as on a network
//                share that stops answering

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

enum Call
{
    CallWrite,
    CallFsync,
    CallTruncate
};

std::atomic<int> armed{-1}; // -1: not read yet
std::atomic<long> seen{0};

const char* CallName(enum Call call)
{
    return call == CallWrite ? "write" : call == CallFsync ? "fsync" : "ftruncate";
}

int PathHas(int fd, const char* text)
{
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    const std::size_t length = std::strlen(text);
    return std::strncmp(path, text, length) == 0 ||
           (std::size_t(n) >= length && std::strcmp(path + n - length, text) == 0);
}

int Matches(const char* rule, enum Call call, int fd)
{
    const char* colon = strchr(rule, ':');
    if (!colon || std::size_t(colon - rule) != strlen(CallName(call)) ||
        strncmp(rule, CallName(call), std::size_t(colon - rule)) != 0)
        return 0;
    return PathHas(fd, colon + 1);
}

void Before(enum Call call, int fd)
{
    const char* want = getenv("FAULT_CALL");
    const char* text = getenv("FAULT_PATH");
    if (!want || !text)
        return;
    if (armed < 0)
        armed = getenv("FAULT_ARM") == nullptr ? 1 : 0;
    if (!armed) {
        if (Matches(getenv("FAULT_ARM"), call, fd))
            armed = 1;
        return;
    }
    if (strcmp(want, CallName(call)) != 0 || !PathHas(fd, text))
        return;
    const char* at = getenv("FAULT_AT");
    if (++seen != (at ? atol(at) : 1))
        return;
    if (const char* stall = getenv("FAULT_STALL_MS")) {
        const long ms = atol(stall);
        struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&wait, &wait) != 0) {
        }
        return;
    }
    raise(SIGKILL);
}

} // namespace

#define NEXT(name) (reinterpret_cast<__typeof__(&name)>(dlsym(RTLD_NEXT, #name)))

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size)
{
    Before(CallWrite, fd);
    return NEXT(write)(fd, buffer, size);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset)
{
    Before(CallWrite, fd);
    return NEXT(pwrite64)(fd, buffer, size, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    Before(CallWrite, fd);
    return NEXT(pwrite)(fd, buffer, size, offset);
}

ssize_t send(int fd, const void* buffer, size_t size, int flags)
{
    Before(CallWrite, fd);
    return NEXT(send)(fd, buffer, size, flags);
}

ssize_t sendto(int fd, const void* buffer, size_t size, int flags, const struct sockaddr* to,
               socklen_t length)
{
    Before(CallWrite, fd);
    return NEXT(sendto)(fd, buffer, size, flags, to, length);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags)
{
    Before(CallWrite, fd);
    return NEXT(sendmsg)(fd, message, flags);
}

int fsync(int fd)
{
    Before(CallFsync, fd);
    return NEXT(fsync)(fd);
}

int fdatasync(int fd)
{
    Before(CallFsync, fd);
    return NEXT(fdatasync)(fd);
}

int ftruncate(int fd, off_t length)
{
    Before(CallTruncate, fd);
    return NEXT(ftruncate)(fd, length);
}

} // extern "C"
