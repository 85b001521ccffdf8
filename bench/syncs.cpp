// Interposes fsync, fdatasync and pread: the executable's definitions take precedence over the C library's
// for every caller, the static homeinv libraries and libsqlite3 alike, and forward to the real functions.
#include "syncs.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>

namespace {

std::atomic<std::uint64_t> g_syncs{0};
// A count rather than a flag, so that SyncsOff objects can nest: with two alive it is 2, and
// syncing resumes only when the last one goes.
std::atomic<int> g_off{0};
std::atomic<std::uint64_t> g_preads{0};

using SyncFn = int (*)(int);

// RTLD_NEXT searches the objects after this one, so the lookup skips the definitions below;
// finding those instead would make a wrapper call itself without end.
SyncFn real_function(const char* name) {
    void* p = dlsym(RTLD_NEXT, name);
    return reinterpret_cast<SyncFn>(p);
}

}  // namespace

extern "C" int fsync(int fd) {
    static const SyncFn real = real_function("fsync");
    // Tested before the count, so a suppressed call reports success, adds nothing to g_syncs and
    // does not reach the disk.
    if (g_off.load(std::memory_order_relaxed) > 0) return 0;
    g_syncs.fetch_add(1, std::memory_order_relaxed);
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const SyncFn real = real_function("fdatasync");
    if (g_off.load(std::memory_order_relaxed) > 0) return 0;
    g_syncs.fetch_add(1, std::memory_order_relaxed);
    return real(fd);
}

namespace {

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

PreadFn real_pread(const char* name) {
    return reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    static const PreadFn real = real_pread("pread");
    g_preads.fetch_add(1, std::memory_order_relaxed);
    return real(fd, buf, n, at);
}

// A caller may bind to this separate symbol, so it needs its own wrapper; both add to g_preads,
// and SyncsOff does not affect them.
extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
    static const PreadFn real = real_pread("pread64");
    g_preads.fetch_add(1, std::memory_order_relaxed);
    return real(fd, buf, n, at);
}

namespace homeinv::bench {

std::uint64_t pread_count() {
    return g_preads.load(std::memory_order_relaxed);
}

std::uint64_t sync_count() {
    return g_syncs.load(std::memory_order_relaxed);
}

SyncsOff::SyncsOff() {
    g_off.fetch_add(1);
}
SyncsOff::~SyncsOff() {
    g_off.fetch_sub(1);
}

}  // namespace homeinv::bench
