// A file system that crashes: after a given number of changing calls (writes, truncates, syncs,
// removes, folder syncs) every call fails with EIO and changes nothing, as if the process had died
// there.  It also remembers what a power cut at that moment would have kept: each file's bytes as of
// its last sync, and which names the last folder sync made durable.  power_cut() puts the folder in
// that state.
#pragma once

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
        if (st.ok()) removed_.insert(path.filename().string());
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

    // The folder as a power cut at the crash would have left it: every file as of its last sync, and
    // only the names a folder sync had made durable.
    void power_cut() const {
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            if (e.is_regular_file() && !named_.count(e.path().filename().string()))
                std::filesystem::remove(e.path());
        }
        for (const std::string& name : named_) {
            auto it = durable_.find(name);
            std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
            if (it != durable_.end())
                out.write(it->second.data(), static_cast<std::streamsize>(it->second.size()));
        }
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
            if (!fs_.spend()) return {EIO};
            return ForwardingFile::write_at(offset, buf, n);
        }
        data::IoStatus truncate(std::uint64_t size) override {
            if (!fs_.spend()) return {EIO};
            return ForwardingFile::truncate(size);
        }
        data::IoStatus sync() override {
            if (!fs_.spend()) return {EIO};
            data::IoStatus st = ForwardingFile::sync();
            if (st.ok()) fs_.durable_[path_.filename().string()] = read(path_);
            return st;
        }
        data::IoStatus lock() override {
            if (fs_.crashed_) return {EIO};
            return ForwardingFile::lock();
        }

      private:
        CrashFs& fs_;
        std::filesystem::path path_;
    };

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
};

}  // namespace homeinv::test
