// Preloaded into the program under test: a disk that fails. Once the file
// named by TALLOWMERE_FAILING_DISK_FROM exists, every write to a file whose
// path starts with TALLOWMERE_FAILING_DISK_FILES fails with EIO, as writes do
// on a failing or read-only disk; other files are written as usual.
#include <dlfcn.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool failing(int fd) {
    const char* files = std::getenv("TALLOWMERE_FAILING_DISK_FILES");
    const char* marker = std::getenv("TALLOWMERE_FAILING_DISK_FROM");
    if (!files || !marker || ::access(marker, F_OK) != 0) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return std::strncmp(path, files, std::strlen(files)) == 0;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (failing(fd)) return errno = EIO, -1;
    return real(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (failing(fd)) return errno = EIO, -1;
    return real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (failing(fd)) return errno = EIO, -1;
    return real(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* vectors, int count) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (failing(fd)) return errno = EIO, -1;
    return real(fd, vectors, count);
}

}  // extern "C"
