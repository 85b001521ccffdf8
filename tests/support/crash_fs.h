// A file system that crashes: after a given number of changing calls (writes, truncates, syncs,
// removes, renames, folder syncs) every call fails with EIO and changes nothing, as if the process had
// died there.  It also remembers what a power cut at that moment could have kept: each file's bytes as
// of its last sync, the writes and cuts made since (the one the crash stopped included, as issued), and
// which names the last folder sync made durable.  power_cut() puts the folder in one of those states:
//   Synced     every file as of its last sync, nothing since;
//   Torn       everything since the last syncs reached the disk (the folder's entries too) but the last
//              write, of which only the first `torn_at` bytes did, the rest of its range reading as
//              zeros (the file's length had gone out, its blocks not);
//   Reordered  of each file's writes since its last sync only the last reached the disk, the earlier
//              ones not (a disk may write them in any order until a sync).
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/fs.h"

namespace homeinv::test {

class CrashFs : public data::ForwardingFileSystem {
  public:
    // Remembers the folder's files as they are now as durable.
    CrashFs(std::filesystem::path dir, long crash_at) : dir_(std::move(dir)), left_(crash_at) {
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            if (e.is_regular_file()) durable_[e.path().filename().string()] = read(e.path());
        }
        for (const auto& kv : durable_) named_.insert(kv.first);
    }

    bool crashed() const { return crashed_; }
    void crash_now() { crashed_ = true; }
    long calls() const { return calls_; }

    data::IoStatus open(const std::filesystem::path& path, data::OpenMode mode,
                        std::unique_ptr<data::File>* out) override {
        if (crashed_) return {EIO};
        const bool existed = std::filesystem::exists(path);
        if (mode == data::OpenMode::CreateReadWrite && !existed && !spend()) return {EIO};
        std::unique_ptr<data::File> f;
        data::IoStatus st = ForwardingFileSystem::open(path, mode, &f);
        if (!st.ok()) return st;
        const std::string name = path.filename().string();
        if (!existed && mode == data::OpenMode::CreateReadWrite) {
            created_.insert(name);
            removed_.erase(name);
        }
        *out = std::make_unique<CrashFile>(std::move(f), *this, path);
        return {};
    }
    data::IoStatus remove(const std::filesystem::path& path) override {
        if (!spend()) return {EIO};
        data::IoStatus st = ForwardingFileSystem::remove(path);
        if (st.ok()) {
            const std::string name = path.filename().string();
            removed_.insert(name);
            std::erase_if(pending_, [&](const Op& op) { return op.name == name; });
        }
        return st;
    }
    data::IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (!spend()) return {EIO};
        data::IoStatus st = ForwardingFileSystem::rename(from, to);
        if (st.ok()) {
            // The file keeps its bytes under the new name; the old name goes at the next folder sync.
            const std::string old_name = from.filename().string(), new_name = to.filename().string();
            if (auto it = durable_.find(old_name); it != durable_.end()) durable_[new_name] = it->second;
            for (Op& op : pending_) {
                if (op.name == old_name) op.name = new_name;
            }
            removed_.insert(old_name);
            created_.insert(new_name);
            created_.erase(old_name);
        }
        return st;
    }
    data::IoStatus sync_dir(const std::filesystem::path& dir) override {
        if (!spend()) return {EIO};
        data::IoStatus st = ForwardingFileSystem::sync_dir(dir);
        if (!st.ok()) return st;
        for (const std::string& name : removed_) {
            named_.erase(name);
            durable_.erase(name);
        }
        for (const std::string& name : created_) {
            if (std::filesystem::exists(dir_ / name)) named_.insert(name);
        }
        removed_.clear();
        created_.clear();
        return st;
    }

    enum class Cut { Synced, Torn, Reordered };

    // The folder as a power cut at the crash could have left it (see the top of the file); only the
    // names a folder sync had made durable are there.
    void power_cut(Cut cut = Cut::Synced, std::size_t torn_at = 0) const {
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            if (e.is_regular_file() && !named_.count(e.path().filename().string()))
                std::filesystem::remove(e.path());
        }
        power_cut_into(dir_, cut, torn_at);
    }
    // The same state written into another (empty) folder, this one left as the crash left it.
    void power_cut_into(const std::filesystem::path& to, Cut cut, std::size_t torn_at = 0) const {
        std::map<std::string, std::string> disk = durable_;
        std::size_t last_write = pending_.size();
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (pending_[i].truncate < 0) last_write = i;
        }
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            const Op& op = pending_[i];
            std::string& bytes = disk[op.name];
            if (cut == Cut::Synced) break;
            if (cut == Cut::Reordered && !last_of_its_file(i)) continue;
            if (op.truncate >= 0) {
                bytes.resize(static_cast<std::size_t>(op.truncate));
                continue;
            }
            std::string data = op.bytes;
            if (cut == Cut::Torn && i == last_write && torn_at < data.size())
                std::fill(data.begin() + static_cast<std::ptrdiff_t>(torn_at), data.end(), '\0');
            if (bytes.size() < op.offset + data.size()) bytes.resize(op.offset + data.size());
            bytes.replace(op.offset, data.size(), data);
        }
        // A torn cut finds the folder's entries as they are: they too had reached the disk.
        std::set<std::string> names = named_;
        if (cut == Cut::Torn) {
            for (const std::string& name : removed_) names.erase(name);
            for (const std::string& name : created_) names.insert(name);
        }
        for (const std::string& name : names) {
            auto it = disk.find(name);
            std::ofstream out(to / name, std::ios::binary | std::ios::trunc);
            if (it != disk.end()) out.write(it->second.data(), static_cast<std::streamsize>(it->second.size()));
        }
    }

    // The size of the last write since the syncs, which a Torn cut tears: the points worth tearing at.
    std::size_t last_write_size() const {
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            if (it->truncate < 0) return it->bytes.size();
        }
        return 0;
    }

  private:
    class CrashFile : public data::ForwardingFile {
      public:
        CrashFile(std::unique_ptr<data::File> f, CrashFs& fs, std::filesystem::path path)
            : ForwardingFile(std::move(f)), fs_(fs), path_(std::move(path)) {}
        data::IoStatus read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
            if (fs_.crashed_) return {EIO};
            return ForwardingFile::read_at(offset, buf, n, got);
        }
        data::IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
            const bool was_crashed = fs_.crashed_;
            const bool go = fs_.spend();
            // The write the crash stopped was issued: a power cut may find some of it on the disk.
            if (!was_crashed)
                fs_.pending_.push_back({name(), static_cast<std::size_t>(offset),
                                        std::string(static_cast<const char*>(buf), n), -1});
            if (!go) return {EIO};
            return ForwardingFile::write_at(offset, buf, n);
        }
        data::IoStatus truncate(std::uint64_t size) override {
            if (!fs_.spend()) return {EIO};
            fs_.pending_.push_back({name(), 0, {}, static_cast<long long>(size)});
            return ForwardingFile::truncate(size);
        }
        data::IoStatus sync() override {
            if (!fs_.spend()) return {EIO};
            data::IoStatus st = ForwardingFile::sync();
            if (st.ok()) {
                fs_.durable_[name()] = read(path_);
                std::erase_if(fs_.pending_, [&](const Op& op) { return op.name == name(); });
            }
            return st;
        }
        data::IoStatus lock() override {
            if (fs_.crashed_) return {EIO};
            return ForwardingFile::lock();
        }

      private:
        std::string name() const { return path_.filename().string(); }
        CrashFs& fs_;
        std::filesystem::path path_;
    };

    // A write (truncate < 0) or a cut since its file's last sync.
    struct Op {
        std::string name;
        std::size_t offset = 0;
        std::string bytes;
        long long truncate = -1;
    };
    bool last_of_its_file(std::size_t i) const {
        for (std::size_t k = i + 1; k < pending_.size(); ++k) {
            if (pending_[k].name == pending_[i].name) return false;
        }
        return true;
    }

    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool spend() {
        if (crashed_) return false;
        ++calls_;
        if (left_-- <= 0) {
            crashed_ = true;
            return false;
        }
        return true;
    }

    std::filesystem::path dir_;
    long left_;
    long calls_ = 0;
    bool crashed_ = false;
    std::map<std::string, std::string> durable_;  // bytes as of the last sync
    std::set<std::string> named_;                 // names a folder sync made durable
    std::set<std::string> created_, removed_;     // since the last folder sync
    std::vector<Op> pending_;                     // since each file's last sync, in order
};

}  // namespace homeinv::test
