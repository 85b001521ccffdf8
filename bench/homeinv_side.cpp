#include "homeinv_side.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "timing.h"

namespace homeinv::bench {

using data::FileId;
using data::ItemRecord;

namespace {
constexpr FileId kItem = FileId::ITEM;
constexpr data::KeyId kKey = ItemRecord::ITEM_KEY;
}  // namespace

HomeinvStore::HomeinvStore(const std::filesystem::path& dir) : dir_(dir) {
    data::DatabaseOptions options;
    options.dir = dir;
    db_ = std::make_unique<data::Database>(options);
}

HomeinvStore::~HomeinvStore() = default;

void HomeinvStore::check(const char* what) {
    if (db_->ERROR_CODE() != 0)
        throw std::runtime_error(std::string(what) + ": " + std::to_string(db_->ERROR_CODE()) + " " +
                                 db_->ERROR_TEXT());
}

void HomeinvStore::create() {
    db_->CREATE(kItem);
    check("CREATE");
}

void HomeinvStore::open() {
    db_->OPEN(kItem);
    check("OPEN");
}

void HomeinvStore::build() {
    db_->BUILD(kItem);
    check("BUILD");
}

void HomeinvStore::cache() {
    db_->CACHE(kKey, 0.25);
}

std::int64_t HomeinvStore::add(const ItemRecord& rec) {
    db_->ITE = rec;
    db_->ADD(kItem);
    check("ADD");
    return db_->POINTER(kItem);
}

void HomeinvStore::select(std::int64_t recno) {
    db_->GET(kItem, recno);
    check("GET");
}

void HomeinvStore::put_item(const std::string& item) {
    db_->ITE.ITEM = item;
    db_->PUT(kItem);
    check("PUT");
}

void HomeinvStore::remove() {
    db_->DELETE(kItem);
    check("DELETE");
}

std::int64_t HomeinvStore::get_by_key(const ItemRecord& key) {
    db_->ITE.ROOM = key.ROOM;
    db_->ITE.ITEM = key.ITEM;
    db_->GET(kKey);
    return db_->ERROR_CODE() == 0 ? db_->POINTER(kItem) : 0;
}

bool HomeinvStore::next() {
    if (db_->EOF_(kItem)) return false;
    db_->NEXT(kItem);
    return db_->ERROR_CODE() == 0;
}

bool HomeinvStore::previous() {
    if (db_->BOF(kItem)) return false;
    db_->PREVIOUS(kItem);
    return db_->ERROR_CODE() == 0;
}

int HomeinvStore::page_forward(const ItemRecord& key, std::int64_t recno, int count, std::int64_t* recnos) {
    db_->ITE.ROOM = key.ROOM;
    db_->ITE.ITEM = key.ITEM;
    db_->SET(kKey, kKey, recno);
    int n = 0;
    while (n < count && next()) {
        if (recnos) recnos[n] = db_->POINTER(kItem);
        ++n;
    }
    return n;
}

int HomeinvStore::page_backward(const ItemRecord& key, std::int64_t recno, int count, std::int64_t* recnos) {
    db_->ITE.ROOM = key.ROOM;
    db_->ITE.ITEM = key.ITEM;
    db_->SET(kKey, kKey, recno);
    int n = 0;
    while (n < count && previous()) {
        if (recnos) recnos[n] = db_->POINTER(kItem);
        ++n;
    }
    return n;
}

int HomeinvStore::down(const ItemRecord& last_shown, std::int64_t recno) {
    db_->ITE.ROOM = last_shown.ROOM;
    db_->ITE.ITEM = last_shown.ITEM;
    db_->SET(kKey, kKey, recno);
    db_->NEXT(kItem);  // the last shown record again
    return next() ? 1 : 0;
}

int HomeinvStore::page_down(const ItemRecord& last_shown, std::int64_t recno) {
    db_->ITE.ROOM = last_shown.ROOM;
    db_->ITE.ITEM = last_shown.ITEM;
    db_->SET(kKey, kKey, recno);
    db_->NEXT(kItem);
    int n = 0;
    while (n < 19 && next()) ++n;
    return n;
}

int HomeinvStore::bottom_page() {
    db_->SET(kKey);
    int n = 0;
    while (n < 19 && previous()) ++n;
    return n;
}

int child_build(const std::filesystem::path& dir) {
    try {
        data::DatabaseOptions options;
        options.dir = dir;
        data::Database db(options);
        db.BUILD(kItem);
        if (db.ERROR_CODE() != 0) {
            std::fprintf(stderr, "BUILD: %d %s\n", db.ERROR_CODE(), db.ERROR_TEXT().c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "BUILD: %s\n", e.what());
        return 2;
    }
}

namespace {

// Runs this program again with the given mode and folder; returns the child's pid, its output in *fd.
pid_t run_self(const char* mode, const std::filesystem::path& dir, int* fd) {
    int pipe_fds[2] = {-1, -1};
    if (fd && pipe(pipe_fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (fd) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        std::string d = dir.string();
        std::string m = mode;
        char arg0[] = "homeinv-bench";
        char* argv[] = {arg0, m.data(), d.data(), nullptr};
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    if (fd) {
        close(pipe_fds[1]);
        *fd = pid < 0 ? -1 : pipe_fds[0];
        if (pid < 0) close(pipe_fds[0]);
    }
    return pid;
}

}  // namespace

// The kernel carries the resident size of the process image that exec replaces into the maximum it
// reports, so a child forked from this (large) process would report at least our own size.  The child is
// therefore started from a small intermediate process (--spawn-build), which reports what wait4 gave it.
long child_build_peak_kib(const std::filesystem::path& dir, double* seconds, std::string* error) {
    int fd = -1;
    pid_t pid = run_self("--spawn-build", dir, &fd);
    if (pid < 0) {
        *error = "fork failed";
        return -1;
    }
    std::string out;
    char buf[256];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(r));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    long kib = -1;
    int child_status = -1;
    if (std::sscanf(out.c_str(), "%ld %lf %d", &kib, seconds, &child_status) != 3 || child_status != 0) {
        *error = "the BUILD child failed: " + out;
        return -1;
    }
    return kib;
}

int spawn_build(const std::filesystem::path& dir) {
    std::int64_t t0 = now_ns();
    pid_t pid = run_self("--child-build", dir, nullptr);
    if (pid < 0) return 1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return 1;
    double seconds = static_cast<double>(now_ns() - t0) / 1e9;
    std::printf("%ld %.6f %d\n", usage.ru_maxrss, seconds, status);
    return 0;
}

}  // namespace homeinv::bench
