// The file layer the tests put between the keyed files and the disk.  It counts the calls, leaves the
// syncs out unless asked (tests that make thousands of changes need no durable disk), and breaks the
// one call a test names: the n-th read, write, sync or size, on every file or on one, as a failing disk,
// a full one or one cut off would.
#pragma once

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/fs.h"

namespace homeinv::test {

class FaultFs : public data::ForwardingFileSystem {
  public:
    enum class Op { Read, Write, Sync, Size };
    enum class Effect {
        Fail,    // the call fails with the error and changes nothing
        Short,   // a write puts down its first half, then fails with the error; a read brings half the
                 // bytes and succeeds, as at the end of the file; a sync or size fails as with Fail
        CutOff,  // the call fails with EIO, and so does every later write, sync and truncate
        Kill,    // the process is killed (SIGKILL) at the call, before it is made: a real crash, for a
                 // test that makes the change in a child process
    };
    struct Fault {
        Op op = Op::Write;
        int nth = 1;  // the n-th such call after arm(), from 1
        Effect effect = Effect::Fail;
        int error = ENOSPC;
        bool and_later = false;  // every later such call fails too, as on a full disk
        std::string file = {};   // only calls on the file of this name count; empty: every file
    };

    explicit FaultFs(bool real_syncs = false) : real_syncs_(real_syncs) {}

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

  private:
    class FaultyFile;
    // Counts a call that the armed fault watches; true when this call is the one to break.
    bool strikes(Op op, const std::string& file);
    // What the broken call returns (a short read or write has done its half first).
    data::IoStatus broken();

    bool real_syncs_;
    bool armed_ = false;
    Fault fault_;
    int seen_ = 0;  // calls the armed fault has watched
    bool tripped_ = false;
    bool cut_ = false;
};

}  // namespace homeinv::test
