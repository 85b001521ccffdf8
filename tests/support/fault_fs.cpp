#include "support/fault_fs.h"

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
        if (fs_.fault_.effect == Effect::Short) return target().read_at(offset, buf, n / 2, got);
        return fs_.broken();
    }
    IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
        ++fs_.writes;
        if (fs_.cut_) return {EIO};
        if (!fs_.strikes(Op::Write, name_)) return ForwardingFile::write_at(offset, buf, n);
        if (fs_.fault_.effect == Effect::Short) {
            if (IoStatus st = target().write_at(offset, buf, n / 2); !st.ok()) return st;
        }
        return fs_.broken();
    }
    IoStatus sync() override {
        ++fs_.syncs;
        fs_.synced.push_back(name_);
        if (fs_.cut_) return {EIO};
        if (fs_.strikes(Op::Sync, name_)) return fs_.broken();
        return fs_.real_syncs_ ? ForwardingFile::sync() : IoStatus{};
    }
    IoStatus size(std::uint64_t* out) override {
        return fs_.strikes(Op::Size, name_) ? fs_.broken() : ForwardingFile::size(out);
    }
    IoStatus truncate(std::uint64_t size) override {
        return fs_.cut_ ? IoStatus{EIO} : ForwardingFile::truncate(size);
    }

  private:
    FaultFs& fs_;
    std::string name_;
};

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

bool FaultFs::strikes(Op op, const std::string& file) {
    if (!armed_ || op != fault_.op || (!fault_.file.empty() && file != fault_.file)) return false;
    ++seen_;
    if (seen_ < fault_.nth || (seen_ > fault_.nth && !fault_.and_later)) return false;
    tripped_ = true;
    return true;
}

IoStatus FaultFs::broken() {
    if (fault_.effect == Effect::Kill) ::raise(SIGKILL);
    if (fault_.effect != Effect::CutOff) return {fault_.error};
    cut_ = true;
    return {EIO};
}

IoStatus FaultFs::open(const std::filesystem::path& path, data::OpenMode mode,
                       std::unique_ptr<data::File>* out) {
    std::unique_ptr<data::File> f;
    IoStatus st = ForwardingFileSystem::open(path, mode, &f);
    if (st.ok()) *out = std::make_unique<FaultyFile>(std::move(f), *this, path.filename().string());
    return st;
}

}  // namespace homeinv::test
