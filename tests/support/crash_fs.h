// A file system that crashes: after a given number of changing calls (writes, truncates, syncs, modes
// set, files made, removes, renames, folder syncs, folders made or removed) every call fails with EIO
// and changes nothing, as if the process had died there.  It also remembers what a power cut at that moment
// would have kept, for the folder it is given and every folder beneath: each file's bytes as of its last
// sync, and in each folder the names as its last folder sync found them (a name made, removed or renamed is
// durable only once its folder is synced; a new folder holds nothing durable until it is synced itself),
// and the writes and cuts made since each file's last sync (the one the crash stopped included, as
// issued).  power_cut() puts the folder in one of the states a power cut could leave:
//   Synced     every file as of its last sync, every folder's names as of its last folder sync;
//   Torn       everything since the syncs reached the disk, the folders' names too, but the last write,
//              of which only the first `torn_at` bytes did, the rest of its range reading as zeros (the
//              file's length had gone out, its blocks not);
//   Reordered  of each file's writes since its last sync only the last reached the disk, the earlier
//              ones not (a disk may write them in any order until a sync); names as synced.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/fs.h"

namespace homeinv::test {

class CrashFs : public data::ForwardingFileSystem {
  public:
    // Remembers the folder and everything in it as it is now as durable.
    CrashFs(std::filesystem::path dir, long crash_at) : dir_(std::move(dir)), left_(crash_at) {
        nodes_.push_back({true, {}, {}, {}, {}});
        scan(0, dir_);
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
        std::optional<int> node = find(path);
        if (!node) node = add(path, false);  // made now, or outside this file system: not yet durable
        *out = std::make_unique<CrashFile>(std::move(f), *this, node);
        return {};
    }
    data::IoStatus remove(const std::filesystem::path& path) override {
        if (!spend()) return {EIO};
        data::IoStatus st = ForwardingFileSystem::remove(path);
        if (st.ok()) unlink(path);
        return st;
    }
    data::IoStatus sync_dir(const std::filesystem::path& dir) override {
        if (!spend()) return {EIO};
        data::IoStatus st = ForwardingFileSystem::sync_dir(dir);
        if (!st.ok()) return st;
        if (std::optional<int> node = find(dir)) nodes_[*node].durable = nodes_[*node].live;
        return st;
    }
    data::IoStatus make_dir(const std::filesystem::path& path) override {
        if (!spend()) return {EIO};
        data::IoStatus st = ForwardingFileSystem::make_dir(path);
        if (st.ok()) add(path, true);
        return st;
    }
    data::IoStatus remove_dir(const std::filesystem::path& path) override {
        if (!spend()) return {EIO};
        data::IoStatus st = ForwardingFileSystem::remove_dir(path);
        if (st.ok()) unlink(path);
        return st;
    }
    data::IoStatus rename_to_new(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
        if (!spend()) return {EIO};
        std::optional<int> node = find(from);
        data::IoStatus st = ForwardingFileSystem::rename_to_new(from, to);
        if (!st.ok()) return st;
        unlink(from);
        if (node) link(to, *node);
        return st;
    }
    // The file that had the name `to` keeps it in the folder's durable names until the folder is synced.
    data::IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (!spend()) return {EIO};
        std::optional<int> node = find(from);
        data::IoStatus st = ForwardingFileSystem::rename(from, to);
        if (!st.ok()) return st;
        unlink(from);
        unlink(to);
        if (node) link(to, *node);
        return st;
    }
    data::IoStatus create_new(const std::filesystem::path& path, std::uint32_t mode,
                              std::unique_ptr<data::File>* out) override {
        if (!spend()) return {EIO};
        std::unique_ptr<data::File> f;
        data::IoStatus st = ForwardingFileSystem::create_new(path, mode, &f);
        if (!st.ok()) return st;
        *out = std::make_unique<CrashFile>(std::move(f), *this, add(path, false));
        return {};
    }
    // Looking changes nothing, but a dead process looks at nothing.
    data::IoStatus stat(const std::filesystem::path& path, data::FileInfo* out) override {
        if (crashed_) return {EIO};
        return ForwardingFileSystem::stat(path, out);
    }
    data::IoStatus lstat(const std::filesystem::path& path, data::FileInfo* out) override {
        if (crashed_) return {EIO};
        return ForwardingFileSystem::lstat(path, out);
    }
    data::IoStatus read_link(const std::filesystem::path& path, std::filesystem::path* out) override {
        if (crashed_) return {EIO};
        return ForwardingFileSystem::read_link(path, out);
    }
    data::IoStatus list_dir(const std::filesystem::path& dir, std::vector<std::string>* names) override {
        if (crashed_) return {EIO};
        return ForwardingFileSystem::list_dir(dir, names);
    }

    enum class Cut { Synced, Torn, Reordered };

    // The folder as a power cut at the crash could have left it (see the top of the file).
    void power_cut(Cut cut = Cut::Synced, std::size_t torn_at = 0) const {
        for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
        power_cut_into(dir_, cut, torn_at);
    }
    // The same state written into another (empty) folder, this one left as the crash left it.
    void power_cut_into(const std::filesystem::path& to, Cut cut, std::size_t torn_at = 0) const {
        std::set<int> above = {0};
        rebuild(0, to, above, cut, torn_at);
    }

    // The size of the last write since the syncs, which a Torn cut tears: the points worth tearing at.
    std::size_t last_write_size() const {
        const Op* last = last_write();
        return last ? last->bytes.size() : 0;
    }

  private:
    // A file or folder.  Nodes are never reused: a name removed and made again is another node.
    // A write (truncate < 0) or a cut of a file since its last sync, numbered in the order made.
    struct Op {
        long seq = 0;
        std::size_t offset = 0;
        std::string bytes;
        long long truncate = -1;
    };
    struct Node {
        bool folder = false;
        std::map<std::string, int> live, durable;  // a folder's names: now, and as of its last sync
        std::string bytes;                         // a file's bytes as of its last sync
        std::vector<Op> pending;                   // a file's writes and cuts since then
    };

    class CrashFile : public data::ForwardingFile {
      public:
        CrashFile(std::unique_ptr<data::File> f, CrashFs& fs, std::optional<int> node)
            : ForwardingFile(std::move(f)), fs_(fs), node_(node) {}
        data::IoStatus read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t* got) override {
            if (fs_.crashed_) return {EIO};
            return ForwardingFile::read_at(offset, buf, n, got);
        }
        data::IoStatus write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
            const bool was_crashed = fs_.crashed_;
            const bool go = fs_.spend();
            // The write the crash stopped was issued: a power cut may find some of it on the disk.
            if (!was_crashed && node_)
                fs_.nodes_[*node_].pending.push_back({++fs_.seq_, static_cast<std::size_t>(offset),
                                                      std::string(static_cast<const char*>(buf), n), -1});
            if (!go) return {EIO};
            return ForwardingFile::write_at(offset, buf, n);
        }
        data::IoStatus truncate(std::uint64_t size) override {
            if (!fs_.spend()) return {EIO};
            if (node_)
                fs_.nodes_[*node_].pending.push_back({++fs_.seq_, 0, {}, static_cast<long long>(size)});
            return ForwardingFile::truncate(size);
        }
        data::IoStatus sync() override {
            if (!fs_.spend()) return {EIO};
            data::IoStatus st = ForwardingFile::sync();
            if (st.ok() && node_) {
                fs_.nodes_[*node_].bytes = contents();
                fs_.nodes_[*node_].pending.clear();
            }
            return st;
        }
        data::IoStatus lock() override {
            if (fs_.crashed_) return {EIO};
            return ForwardingFile::lock();
        }
        // A mode or owner is not kept by the model: a power cut finds the file as it would have anyway.
        data::IoStatus set_mode(std::uint32_t mode) override {
            if (!fs_.spend()) return {EIO};
            return ForwardingFile::set_mode(mode);
        }
        data::IoStatus set_owner(std::uint32_t owner, std::uint32_t group) override {
            if (!fs_.spend()) return {EIO};
            return ForwardingFile::set_owner(owner, group);
        }
        data::IoStatus close() override {
            if (fs_.crashed_) return {EIO};
            return ForwardingFile::close();
        }

      private:
        // Read through the open file: its name may have changed since it was opened.
        std::string contents() {
            std::uint64_t size = 0;
            if (!target().size(&size).ok()) return {};
            std::string bytes(size, '\0');
            std::size_t got = 0;
            if (!target().read_at(0, bytes.data(), bytes.size(), &got).ok()) return {};
            bytes.resize(got);
            return bytes;
        }
        CrashFs& fs_;
        std::optional<int> node_;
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

    void scan(int folder, const std::filesystem::path& path) {
        for (const auto& e : std::filesystem::directory_iterator(path)) {
            const bool is_folder = e.is_directory() && !e.is_symlink();
            if (!is_folder && !(e.is_regular_file() && !e.is_symlink())) continue;  // links are not kept
            const int id = static_cast<int>(nodes_.size());
            nodes_.push_back({is_folder, {}, {}, is_folder ? std::string() : read(e.path()), {}});
            nodes_[folder].live[e.path().filename().string()] = id;
            if (is_folder) scan(id, e.path());
        }
        nodes_[folder].durable = nodes_[folder].live;
    }

    // The folder node holding `path` and the last part of its name; nothing for a path outside the
    // folder.  A folder met on the way that was made outside this file system is taken in as new.
    std::optional<std::pair<int, std::string>> parent_of(const std::filesystem::path& path) {
        const std::filesystem::path rel = path.lexically_normal().lexically_relative(dir_.lexically_normal());
        if (rel.empty() || *rel.begin() == ".." || rel == ".") return std::nullopt;
        int folder = 0;
        std::filesystem::path at = dir_;
        std::vector<std::string> parts;
        for (const auto& part : rel) parts.push_back(part.string());
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            at /= parts[i];
            auto it = nodes_[folder].live.find(parts[i]);
            if (it == nodes_[folder].live.end()) {
                const int id = static_cast<int>(nodes_.size());
                nodes_.push_back({true, {}, {}, {}, {}});
                nodes_[folder].live[parts[i]] = id;
                it = nodes_[folder].live.find(parts[i]);
            }
            folder = it->second;
        }
        return std::make_pair(folder, parts.back());
    }
    std::optional<int> find(const std::filesystem::path& path) {
        if (path.lexically_normal() == dir_.lexically_normal()) return 0;
        auto p = parent_of(path);
        if (!p) return std::nullopt;
        auto it = nodes_[p->first].live.find(p->second);
        if (it == nodes_[p->first].live.end()) return std::nullopt;
        return it->second;
    }
    std::optional<int> add(const std::filesystem::path& path, bool folder) {
        const int id = static_cast<int>(nodes_.size());
        nodes_.push_back({folder, {}, {}, {}, {}});
        if (!link(path, id)) return std::nullopt;
        return id;
    }
    bool link(const std::filesystem::path& path, int id) {
        auto p = parent_of(path);
        if (!p) return false;
        nodes_[p->first].live[p->second] = id;
        return true;
    }
    void unlink(const std::filesystem::path& path) {
        if (auto p = parent_of(path)) nodes_[p->first].live.erase(p->second);
    }

    const Op* last_write() const {
        const Op* last = nullptr;
        for (const Node& n : nodes_) {
            for (const Op& op : n.pending) {
                if (op.truncate < 0 && (!last || op.seq > last->seq)) last = &op;
            }
        }
        return last;
    }

    // A file's bytes after the cut: as of its last sync, and what of its writes since reached the disk.
    std::string bytes_after(const Node& n, Cut cut, std::size_t torn_at) const {
        std::string bytes = n.bytes;
        if (cut == Cut::Synced) return bytes;
        const Op* last = last_write();
        for (std::size_t i = 0; i < n.pending.size(); ++i) {
            const Op& op = n.pending[i];
            if (cut == Cut::Reordered && i + 1 != n.pending.size()) continue;
            if (op.truncate >= 0) {
                bytes.resize(static_cast<std::size_t>(op.truncate));
                continue;
            }
            std::string data = op.bytes;
            if (&op == last && torn_at < data.size())
                std::fill(data.begin() + static_cast<std::ptrdiff_t>(torn_at), data.end(), '\0');
            if (bytes.size() < op.offset + data.size()) bytes.resize(op.offset + data.size());
            bytes.replace(op.offset, data.size(), data);
        }
        return bytes;
    }

    // Writes a folder node's names as the cut left them into `path`; `above` guards against a folder
    // that the names would put inside itself.
    void rebuild(int folder, const std::filesystem::path& path, std::set<int>& above, Cut cut,
                 std::size_t torn_at) const {
        const auto& names = cut == Cut::Torn ? nodes_[folder].live : nodes_[folder].durable;
        for (const auto& [name, id] : names) {
            const Node& n = nodes_[id];
            if (n.folder) {
                if (above.count(id)) continue;
                std::filesystem::create_directory(path / name);
                above.insert(id);
                rebuild(id, path / name, above, cut, torn_at);
                above.erase(id);
            } else {
                const std::string bytes = bytes_after(n, cut, torn_at);
                std::ofstream out(path / name, std::ios::binary | std::ios::trunc);
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
        }
    }

    std::filesystem::path dir_;
    long left_;
    long calls_ = 0;
    bool crashed_ = false;
    std::vector<Node> nodes_;  // [0] is the folder itself
    long seq_ = 0;             // the writes and cuts so far
};

}  // namespace homeinv::test
