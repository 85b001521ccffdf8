/*
 * Passes file and folder calls on to the layer below, and makes chosen ones fail. FaultFs wraps
 * each file it opens or creates in a FaultyFile, which holds a reference back to it, so all files
 * share one armed fault, one count and one cut-off state. File calls ask strikes() directly and
 * folder calls go through refuses(); on a hit, broken() gives the result. The FaultFs must outlive
 * the files it hands out.
 */
#include "support/fault_fs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <utility>

namespace homeinv::test {

using data::IoStatus;

class FaultFs::FaultyFile : public data::ForwardingFile {
  public:
    FaultyFile(std::unique_ptr<data::File> target, FaultFs& fs, std::string name)
        : ForwardingFile(std::move(target)), fs_(fs), name_(std::move(name)) {}

    IoStatus read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
        ++fs_.reads;
        if (!fs_.strikes(Op::Read, name_)) return ForwardingFile::read_at(offset, buf, n, got);
        *got = 0;
        // Rounds down: a read of 5 bytes asks for 2, and a read of 1 asks for none. The result is
        // the real read's own, so the caller must notice the short count in got.
        if (fs_.fault_.effect == Effect::Short) return target().read_at(offset, buf, n / 2, got);
        return fs_.broken();
    }
    IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
        ++fs_.writes;
        // Tested before strikes(), so writes refused after a cut-off raise the writes total but
        // not the armed fault's own count.
        if (fs_.cut_) return {EIO};
        if (!fs_.strikes(Op::Write, name_)) return ForwardingFile::write_at(offset, buf, n);
        if (fs_.fault_.effect == Effect::Short) {
            // An error from the real half write is returned as it is, ahead of the armed one.
            if (IoStatus st = target().write_at(offset, buf, n / 2); !st.ok()) return st;
        }
        return fs_.broken();
    }
    IoStatus sync() override {
        ++fs_.syncs;
        // Noted before the outcome is known, so the list holds syncs that failed or were left out
        // too.
        fs_.synced.push_back(name_);
        if (fs_.cut_) return {EIO};
        if (fs_.strikes(Op::Sync, name_)) return fs_.broken();
        return fs_.real_syncs_ ? ForwardingFile::sync() : IoStatus{};
    }
    IoStatus size(std::uint64_t* out) override {
        // No test of cut_ here: asking the size changes nothing, so it still works after a
        // cut-off.
        return fs_.strikes(Op::Size, name_) ? fs_.broken() : ForwardingFile::size(out);
    }
    IoStatus truncate(std::uint64_t size) override {
        // No Op stands for truncation, so it is never counted or struck itself; only an earlier
        // cut-off stops it.
        return fs_.cut_ ? IoStatus{EIO} : ForwardingFile::truncate(size);
    }
    IoStatus set_mode(std::uint32_t mode) override {
        if (fs_.cut_) return {EIO};
        return fs_.strikes(Op::Modes, name_) ? fs_.broken() : ForwardingFile::set_mode(mode);
    }
    IoStatus set_owner(std::uint32_t owner, std::uint32_t group) override {
        if (fs_.cut_) return {EIO};
        return fs_.strikes(Op::Modes, name_) ? fs_.broken() : ForwardingFile::set_owner(owner, group);
    }
    IoStatus close() override {
        if (!fs_.strikes(Op::Close, name_)) return ForwardingFile::close();
        (void)ForwardingFile::close();  // closed all the same, as the system does
        return fs_.broken();
    }

  private:
    FaultFs& fs_;
    std::string name_;
};

// Counting starts afresh at each call, so nth is relative to the latest arm(). An earlier cut-off
// stays in force, since only disarm() lifts it.
void FaultFs::arm(const Fault& fault) {
    fault_ = fault;
    armed_ = true;
    seen_ = 0;
}

void FaultFs::disarm() {
    armed_ = false;
    cut_ = false;
}

void FaultFs::reset_counts() {
    reads = writes = syncs = 0;
    synced.clear();
}

// Every matching call is counted, struck or not. With nth 3, calls one and two pass, the third
// strikes, and the fourth passes unless and_later is set. The file is matched by its last path
// component alone, so files of the same name in different folders both count.
bool FaultFs::strikes(Op op, const std::string& file) {
    if (!armed_ || op != fault_.op || (!fault_.file.empty() && file != fault_.file)) return false;
    ++seen_;
    if (seen_ < fault_.nth || (seen_ > fault_.nth && !fault_.and_later)) return false;
    tripped_ = true;
    return true;
}

// Fail and Short return the armed error. CutOff ignores that error, returns EIO and sets cut_,
// which later changing calls test for themselves.
IoStatus FaultFs::broken() {
    if (fault_.effect == Effect::Kill) ::raise(SIGKILL);
    if (fault_.effect != Effect::CutOff) return {fault_.error};
    cut_ = true;
    return {EIO};
}

const char* FaultFs::name_of(Op op) {
    switch (op) {
        case Op::Read:
            return "read";
        case Op::Write:
            return "write";
        case Op::Sync:
            return "sync";
        case Op::Size:
            return "size";
        case Op::Open:
            return "open";
        case Op::Close:
            return "close";
        case Op::Modes:
            return "mode";
        case Op::Rename:
            return "rename";
        case Op::SyncDir:
            return "folder sync";
        case Op::MakeDir:
            return "folder made";
        case Op::Remove:
            return "remove";
        case Op::Look:
            return "look";
    }
    return "?";
}

const char* FaultFs::name_of(Effect effect) {
    switch (effect) {
        case Effect::Fail:
            return "failing";
        case Effect::Short:
            return "half done";
        case Effect::CutOff:
            return "cut off";
        case Effect::Kill:
            return "killed";
    }
    return "?";
}

// Only builds the faults; `run` has to arm them. If the work makes two writes, `run` returns true
// for n = 1 and 2 and false for 3, which moves on to the next effect. Kill is left out, as it
// would end the calling process.
void FaultFs::each_fault(const std::function<bool(const Fault&)>& run) {
    for (Op op : kOps) {
        for (Effect effect : {Effect::Fail, Effect::Short, Effect::CutOff}) {
            // Beyond reads and writes, Short ends in broken() just as Fail does and would only
            // repeat it.
            if (effect == Effect::Short && op != Op::Write) continue;
            for (int n = 1; run({.op = op, .nth = n, .effect = effect, .error = ENOSPC}); ++n) {
                // Stops a `run` that never returns false; the test is marked failed, and the
                // remaining kinds and effects are still tried.
                if (n == 1000) {
                    ADD_FAILURE() << "still meeting " << name_of(op) << " calls after " << n;
                    break;
                }
            }
        }
    }
}

std::string FaultFs::name_of(const Fault& fault) {
    return std::string(name_of(fault.op)) + " " + std::to_string(fault.nth) + " " + name_of(fault.effect);
}

std::optional<IoStatus> FaultFs::refuses(Op op, const std::filesystem::path& path, bool changes) {
    // Comes first, so a change refused after the cut-off is not counted by strikes().
    if (changes && cut_) return IoStatus{EIO};
    if (strikes(op, path.filename().string())) return broken();
    return std::nullopt;
}

std::unique_ptr<data::File> FaultFs::faulty(std::unique_ptr<data::File> f,
                                            const std::filesystem::path& path) {
    return std::make_unique<FaultyFile>(std::move(f), *this, path.filename().string());
}

IoStatus FaultFs::open(const std::filesystem::path& path, data::OpenMode mode,
                       std::unique_ptr<data::File>* out) {
    // Passes false for changes, so files can still be opened after a cut-off; the wrapper then
    // refuses writes to them.
    if (auto st = refuses(Op::Open, path, false)) return *st;
    std::unique_ptr<data::File> f;
    IoStatus st = ForwardingFileSystem::open(path, mode, &f);
    if (st.ok()) *out = faulty(std::move(f), path);
    return st;
}

IoStatus FaultFs::create_new(const std::filesystem::path& path, std::uint32_t mode,
                             std::unique_ptr<data::File>* out) {
    if (auto st = refuses(Op::Open, path, true)) return *st;
    std::unique_ptr<data::File> f;
    IoStatus st = ForwardingFileSystem::create_new(path, mode, &f);
    // The caller's pointer is set only on success. The wrapper keeps the name given here, even if
    // the file is renamed while open.
    if (st.ok()) *out = faulty(std::move(f), path);
    return st;
}

IoStatus FaultFs::remove(const std::filesystem::path& path) {
    if (auto st = refuses(Op::Remove, path, true)) return *st;
    return ForwardingFileSystem::remove(path);
}

IoStatus FaultFs::sync_dir(const std::filesystem::path& dir) {
    if (auto st = refuses(Op::SyncDir, dir, true)) return *st;
    return ForwardingFileSystem::sync_dir(dir);
}

IoStatus FaultFs::make_dir(const std::filesystem::path& path) {
    if (auto st = refuses(Op::MakeDir, path, true)) return *st;
    return ForwardingFileSystem::make_dir(path);
}

IoStatus FaultFs::remove_dir(const std::filesystem::path& path) {
    // Shares its count with remove(): after one file removed, the first folder removed is call 2.
    if (auto st = refuses(Op::Remove, path, true)) return *st;
    return ForwardingFileSystem::remove_dir(path);
}

IoStatus FaultFs::rename_to_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto st = refuses(Op::Rename, from, true)) return *st;
    return ForwardingFileSystem::rename_to_new(from, to);
}

IoStatus FaultFs::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto st = refuses(Op::Rename, from, true)) return *st;
    return ForwardingFileSystem::rename(from, to);
}

IoStatus FaultFs::stat(const std::filesystem::path& path, data::FileInfo* out) {
    if (auto st = refuses(Op::Look, path, false)) return *st;
    return ForwardingFileSystem::stat(path, out);
}

IoStatus FaultFs::lstat(const std::filesystem::path& path, data::FileInfo* out) {
    if (auto st = refuses(Op::Look, path, false)) return *st;
    return ForwardingFileSystem::lstat(path, out);
}

IoStatus FaultFs::read_link(const std::filesystem::path& path, std::filesystem::path* out) {
    if (auto st = refuses(Op::Look, path, false)) return *st;
    return ForwardingFileSystem::read_link(path, out);
}

IoStatus FaultFs::list_dir(const std::filesystem::path& dir, std::vector<std::string>* names) {
    if (auto st = refuses(Op::Look, dir, false)) return *st;
    return ForwardingFileSystem::list_dir(dir, names);
}

}  // namespace homeinv::test
