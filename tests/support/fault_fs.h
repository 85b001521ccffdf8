// The file layer the tests put between the keyed files (or a command) and the disk.  It counts the calls,
// leaves the syncs out unless asked (tests that make thousands of changes need no durable disk), and
// breaks the one call a test names: the n-th read, write, sync or size, on every file or on one, or the
// n-th call of the folders' kinds (a file opened or made, a rename, a folder synced ...), as a failing
// disk, a full one or one cut off would.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/fs.h"

namespace homeinv::test {

class FaultFs : public data::ForwardingFileSystem {
  public:
    enum class Op {
        Read,
        Write,
        Sync,
        Size,
        Open,     // open and create_new
        Close,    // File::close
        Modes,    // File::set_mode and set_owner
        Rename,   // rename and rename_to_new; the name is the one renamed
        SyncDir,  // sync_dir
        MakeDir,  // make_dir
        Remove,   // remove and remove_dir
        Look,     // stat, lstat, read_link and list_dir
    };
    static constexpr Op kOps[] = {Op::Read,  Op::Write,  Op::Sync,    Op::Size,    Op::Open,   Op::Close,
                                  Op::Modes, Op::Rename, Op::SyncDir, Op::MakeDir, Op::Remove, Op::Look};
    static const char* name_of(Op op);
    enum class Effect {
        Fail,    // the call fails with the error and changes nothing
        Short,   // a write puts down its first half, then fails with the error; a read brings half the
                 // bytes and succeeds, as at the end of the file; a sync or size fails as with Fail
        CutOff,  // the call fails with EIO, and so does every later call that would change the disk: a
                 // write, sync or truncate, a mode set, a file made, a folder made, synced or removed,
                 // a rename, a remove
        Kill,    // the process is killed (SIGKILL) at the call, before it is made: a real crash, for a
                 // test that makes the change in a child process
    };
    static const char* name_of(Effect effect);  // "failing", "half done" ...
    struct Fault {
        Op op = Op::Write;
        int nth = 1;  // the n-th such call after arm(), from 1
        Effect effect = Effect::Fail;
        int error = ENOSPC;
        bool and_later = false;  // every later such call fails too, as on a full disk
        std::string file = {};   // only calls on the file of this name count; empty: every file
    };

    explicit FaultFs(bool real_syncs = false) : real_syncs_(real_syncs) {}

    // Hands `run` every fault in turn: each kind of call failing with ENOSPC, half done (a write) and
    // cut off, at its first call, its second ... until `run` returns false, having met no such call.
    static void each_fault(const std::function<bool(const Fault&)>& run);
    static std::string name_of(const Fault& fault);  // "write 3 cut off"

    void arm(const Fault& fault);
    void disarm();
    bool tripped() const { return tripped_; }  // an armed fault has struck

    // Calls on every file since construction or reset_counts(), the failed ones included.
    int reads = 0;
    int writes = 0;
    int syncs = 0;
    std::vector<std::string> synced;  // the names of the files synced, in order
    void reset_counts();

    data::IoStatus open(const std::filesystem::path& path, data::OpenMode mode,
                        std::unique_ptr<data::File>* out) override;
    data::IoStatus create_new(const std::filesystem::path& path, std::uint32_t mode,
                              std::unique_ptr<data::File>* out) override;
    data::IoStatus remove(const std::filesystem::path& path) override;
    data::IoStatus sync_dir(const std::filesystem::path& dir) override;
    data::IoStatus make_dir(const std::filesystem::path& path) override;
    data::IoStatus remove_dir(const std::filesystem::path& path) override;
    data::IoStatus rename_to_new(const std::filesystem::path& from, const std::filesystem::path& to) override;
    data::IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    data::IoStatus stat(const std::filesystem::path& path, data::FileInfo* out) override;
    data::IoStatus lstat(const std::filesystem::path& path, data::FileInfo* out) override;
    data::IoStatus read_link(const std::filesystem::path& path, std::filesystem::path* out) override;
    data::IoStatus list_dir(const std::filesystem::path& dir, std::vector<std::string>* names) override;

  private:
    class FaultyFile;
    // Counts a call that the armed fault watches; true when this call is the one to break.
    bool strikes(Op op, const std::string& file);
    // What the broken call returns (a short read or write has done its half first).
    data::IoStatus broken();
    // A call of the file system's own: the broken result when it is the one to break (or, for a change,
    // when the disk is cut off), else nothing and the call goes on.
    std::optional<data::IoStatus> refuses(Op op, const std::filesystem::path& path, bool changes);
    std::unique_ptr<data::File> faulty(std::unique_ptr<data::File> f, const std::filesystem::path& path);

    bool real_syncs_;
    bool armed_ = false;
    Fault fault_;
    int seen_ = 0;  // calls the armed fault has watched
    bool tripped_ = false;
    bool cut_ = false;
};

}  // namespace homeinv::test
