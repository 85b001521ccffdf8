#include "tools/cli/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace homeinv::tools {

namespace {

using data::FileInfo;
using data::FileKind;
using data::IoStatus;
using data::Status;

// The file a path names at the end of its chain of symbolic links: *end, with what it is in *info, or
// nothing there when it does not exist (a dangling link leads to the file to create).  A chain that
// cannot be followed (too many links: a loop; a link that cannot be read) or a name that cannot be looked
// at is refused.
Status follow_links(data::FileSystem& fs, const std::filesystem::path& path, std::filesystem::path* end,
                    std::optional<FileInfo>* info) {
    constexpr int kMaxLinks = 40;  // as many as the system follows in one path
    std::filesystem::path at = path;
    for (int links = 0;; ++links) {
        FileInfo looked;
        if (IoStatus st = fs.lstat(at, &looked); !st.ok()) {
            if (st.error != ENOENT) return Status::os(st.error, "cannot create a file beside", path);
            info->reset();
            break;
        }
        if (looked.kind != FileKind::Link) {
            *info = looked;
            break;
        }
        if (links == kMaxLinks) return Status::os(ELOOP, "cannot follow the links of", path);
        std::filesystem::path to;
        if (IoStatus st = fs.read_link(at, &to); !st.ok())
            return Status::os(st.error, "cannot follow the links of", path);
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    *end = at;
    return {};
}

// Six letters and digits, for a temporary name nobody guesses.
std::string random_tag() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string tag(6, ' ');
    for (char& c : tag) c = kChars[pick(random)];
    return tag;
}

// The mode of a new file: 0666 less the umask.
std::uint32_t usual_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~static_cast<std::uint32_t>(mask);
}

}  // namespace

AtomicOutputFile::~AtomicOutputFile() {
    discard();
}

void AtomicOutputFile::discard() {
    (void)discard_after({});
}

Status AtomicOutputFile::discard_after(Status failure) {
    file_.reset();
    if (!temp_.empty()) {
        if (IoStatus st = fs_.remove(temp_); !st.ok() && st.error != ENOENT && !failure.ok())
            failure = failure.and_then("; " + temp_.string() + " is left");
    }
    temp_.clear();
    return failure;
}

Status AtomicOutputFile::open(const std::filesystem::path& target) {
    discard();
    target_ = target;
    written_ = 0;
    direct_ = false;
    in_place_ = false;
    // A device or a pipe (/dev/stdout, a FIFO) is written in place: renaming over it would replace the
    // device's name with a plain file.  Asked of the path itself, for the system's own links (/dev/stdout
    // leads to a pipe that has no name to follow).
    auto open_direct = [&] {
        target_ = target;
        direct_ = true;
        if (IoStatus st = fs_.open(target, data::OpenMode::WriteOnly, &file_); !st.ok())
            return Status::os(st.error, "cannot open", target);
        return Status();
    };
    FileInfo info;
    const IoStatus looked = fs_.stat(target, &info);
    if (looked.ok() && info.kind != FileKind::Regular) return open_direct();
    if (!looked.ok() && looked.error != ENOENT && looked.error != ELOOP)
        return Status::os(looked.error, "cannot create a file beside", target);
    // Through symbolic links, the file at the end of the chain is replaced, not a link; a chain that
    // cannot be followed to its end (a loop) is refused rather than the link replaced by a file.
    std::optional<FileInfo> end;
    if (Status st = follow_links(fs_, target, &target_, &end); !st.ok()) return st;
    if (end && end->kind != FileKind::Regular) return open_direct();
    if (Status st = make_temporary(target); !st.ok()) return st;
    // Made private; it gets the mode of the file it replaces, or the usual mode of a new file.
    std::uint32_t mode = usual_mode();
    if (end) {
        mode = end->mode;
        // A file with other names is rewritten in place at the end, so that every name sees the new
        // bytes; a renamed file would take only this one.
        in_place_ = end->links > 1;
        // The owner and group of the file it replaces, as far as we may give them: the group alone
        // when the owner cannot be (a file of another user), else they stay ours.
        const bool others = end->owner != ::geteuid() || end->group != ::getegid();
        if (!in_place_ && others && !file_->set_owner(end->owner, end->group).ok() &&
            !file_->set_owner(data::kSameId, end->group).ok()) {
            // Neither could be given: the new file is ours, as any file we create.
        }
    }
    if (IoStatus st = file_->set_mode(mode); !st.ok())
        return discard_after(Status::os(st.error, "cannot set the mode of", temp_));
    return {};
}

// A new file beside the target, under a name of its own that nothing had.
Status AtomicOutputFile::make_temporary(const std::filesystem::path& named) {
    for (int tries = 0;; ++tries) {
        const std::filesystem::path temp = target_.string() + ".tmp-" + random_tag();
        const IoStatus st = fs_.create_new(temp, 0600, &file_);
        if (st.ok()) {
            temp_ = temp;
            return {};
        }
        if (st.error != EEXIST || tries == 100)
            return Status::os(st.error, "cannot create a file beside", named);
    }
}

Status AtomicOutputFile::write(std::string_view bytes) {
    const IoStatus st = file_ ? file_->write_at(written_, bytes.data(), bytes.size()) : IoStatus{EBADF};
    if (!st.ok()) return discard_after(Status::os(st.error, "cannot write", target_));
    written_ += bytes.size();
    return {};
}

Status AtomicOutputFile::commit() {
    // Every failure is said, the temporary file gone.
    auto failed = [&](IoStatus st, std::string_view what = "cannot write") {
        return discard_after(Status::os(st.error, what, target_));
    };
    if (!file_) return failed({EBADF});
    if (direct_) {
        const IoStatus st = file_->close();
        file_.reset();
        return st.ok() ? Status() : failed(st);
    }
    if (IoStatus st = file_->sync(); !st.ok()) return failed(st);
    if (in_place_) return copy_in_place();
    if (IoStatus st = file_->close(); !st.ok()) return failed(st);
    file_.reset();
    if (IoStatus st = fs_.rename(temp_, target_); !st.ok()) return failed(st, "cannot replace");
    temp_.clear();
    // The rename itself made durable: until then a power cut may bring the old file back, so a failure
    // here fails the output, though the new file is in place.
    const std::filesystem::path dir = target_.has_parent_path() ? target_.parent_path() : ".";
    if (IoStatus st = fs_.sync_dir(dir); !st.ok()) return failed(st);
    return {};
}

// The whole output, already written and synced beside the target, copied over the target's own bytes.
// Should that fail part way, the complete output is kept beside it and named in the error.
Status AtomicOutputFile::copy_in_place() {
    std::unique_ptr<data::File> to;
    IoStatus st = fs_.open(target_, data::OpenMode::WriteOnly, &to);
    if (st.ok()) st = to->truncate(0);
    std::vector<char> buf(std::size_t{1} << 16);
    for (std::uint64_t at = 0; st.ok();) {
        std::size_t got = 0;
        st = file_->read_at(at, buf.data(), buf.size(), &got);
        if (!st.ok() || got == 0) break;
        st = to->write_at(at, buf.data(), got);
        at += got;
    }
    if (st.ok()) st = to->sync();
    if (st.ok()) st = to->close();
    if (!st.ok()) {
        const Status kept = Status::os(st.error, "cannot write", target_)
                                .and_then("; the whole output is in " + temp_.string());
        file_.reset();
        temp_.clear();  // kept
        return kept;
    }
    // The temporary file goes; should it stay, the output is written all the same.
    file_.reset();
    if (IoStatus gone = fs_.remove(temp_); !gone.ok()) {
        const Status left = Status::os(gone.error, "cannot remove", temp_)
                                .and_then("; the output is written whole to " + target_.string());
        temp_.clear();
        return left;
    }
    temp_.clear();
    return {};
}

}  // namespace homeinv::tools
