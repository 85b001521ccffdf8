// One change of many records made as a single transaction: an undo journal beside the files.
//
// A JournalFileSystem stands between the keyed files and the disk.  Until begin() it passes every call
// on.  From begin() to commit() the files it tracks are changed as one unit:
//   - the first time a byte the file held at begin() is about to be overwritten, the 512-byte page around
//     it is kept in memory with the change; kept pages go to the disk in batches, each batch only after
//     the pages' original bytes are in the journal and the journal is synced;
//   - bytes past a file's length at begin() need no journal: undoing them is cutting the file back to
//     its length; appended runs are gathered into large writes;
//   - a truncate first puts every original byte it would drop into the journal;
//   - the files' syncs are put off: commit() writes what is kept, syncs each changed file once, then
//     removes the journal.  Until the journal is gone the transaction can be undone.
// A crash at any moment therefore leaves either the files as they were at begin() (once the journal is
// played back) or the files with every change.  rollback() plays the journal back in the same process;
// recover_journal() does it for a journal that a crashed process left behind.
//
// Journal file (little-endian)
//   OFFSET SIZE  CONTENT
//   0      8     magic "HIJRNL01"
//   8      8     salt: a number chosen at begin(), part of every checksum (old bytes never pass)
//   16     4     number of files N
//   20     ...   N file entries: path length (2), the file's name in the folder (path length bytes),
//                length at begin() (8; 0xFFFFFFFFFFFFFFFF when the file did not exist)
//   ...    8     checksum of the header so far (salt included)
// then page records until the end of the file:
//   0      1     file index (0..N-1)
//   1      8     offset of the original bytes
//   9      4     length n (1..512)
//   13     n     the original bytes
//   13+n   8     checksum of the record (salt included)
// A record whose checksum fails, and everything after it, was never synced: the pages it describes were
// never written, so playing back stops there.
//
// A journal found on the disk is not trusted: the salt is in it, so anyone can write one that checks
// out.  Played back, it may only put the inventory's own files back as a change could have left them:
//   1. it names only files of the inventory (the caller's list), each once;
//   2. they are opened as the folder's own regular files: never through a symbolic link, never created;
//   3. a page record lies on a page boundary inside its file's length at begin, and holds that page;
//   4. a file shorter now than its length at begin gets the missing bytes from the journal's pages, or
//      the journal is refused (no file grows by what the journal does not hold);
//   5. a file that did not exist at begin is moved aside (NAME.undone), never removed.
// A journal that breaks a rule is not played: it is renamed HOMEINV.JNL.refused and left for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/fs.h"

namespace homeinv::data {

inline constexpr const char* kJournalName = "HOMEINV.JNL";
inline constexpr std::size_t kJournalPage = 512;

class JournalFileSystem : public ForwardingFileSystem {
  public:
    // `tracked` are the files that a transaction changes as one (full paths); the journal lies in
    // `dir`.  Other paths pass through untouched.
    JournalFileSystem(FileSystem& target, std::filesystem::path dir,
                      std::vector<std::filesystem::path> tracked);
    ~JournalFileSystem() override;
    JournalFileSystem(const JournalFileSystem&) = delete;
    JournalFileSystem& operator=(const JournalFileSystem&) = delete;

    IoStatus open(const std::filesystem::path& path, OpenMode mode, std::unique_ptr<File>* out) override;

    // Starts the transaction: notes each tracked file's length, writes the journal's header (naming the
    // change, for the messages of a program that meets it) and makes it durable.  Nothing is changed
    // before it returns.  A tracked file that is a symbolic link is refused (ELOOP).
    IoStatus begin(std::string_view change = "change");
    // Makes every change durable, then removes the journal.  On failure the transaction is still open
    // and rollback() undoes it.
    IoStatus commit();
    // Puts the tracked files back as they were at begin() and removes the journal.  On failure the
    // journal stays for recover_journal() to finish.
    IoStatus rollback();
    bool active() const { return active_; }

    // Bytes kept in memory before a batch goes to the disk.
    void set_batch_bytes(std::size_t n) { batch_bytes_ = n; }
    std::size_t journal_syncs() const { return journal_syncs_; }

  private:
    struct Tracked;
    class TrackedFile;
    Tracked* tracked(const std::filesystem::path& path);
    IoStatus flush();  // journal the kept pages' originals, sync the journal, write the pages
    // The page's original bytes into the journal's next batch, from `original` or else from the file.
    IoStatus append_original(Tracked& t, std::uint64_t page, const std::uint8_t* original = nullptr);
    IoStatus open_io(Tracked& t);
    IoStatus flush_tail(Tracked& t);
    IoStatus sync_journal();
    IoStatus write_journal(const std::vector<std::uint8_t>& bytes);

    std::filesystem::path dir_;
    std::filesystem::path journal_path_;
    std::vector<std::unique_ptr<Tracked>> files_;
    std::unique_ptr<File> journal_;
    std::uint64_t journal_end_ = 0;
    std::vector<std::uint8_t> journal_buf_;  // records not yet written to the journal
    std::uint64_t salt_ = 0;
    bool active_ = false;
    std::size_t kept_bytes_ = 0;
    std::size_t batch_bytes_ = std::size_t{4} << 20;
    std::size_t journal_syncs_ = 0;
};

struct JournalRecovery {
    bool found = false;        // a journal was there
    bool rolled_back = false;  // its changes were undone (false: it held nothing to undo, or failed)
    bool in_use = false;       // another program holds the files: the journal is its own, left alone
    bool refused = false;      // it breaks the journal's rules: not played, set aside as `set_aside`
    int error = 0;             // errno of a failure; the journal is then left for the next try
    std::string change;        // the change it names ("import"; "change" when it names none)
    std::string set_aside;     // HOMEINV.JNL.refused, when refused
    std::string message;       // one line for the user when found
};

// Plays back and removes a journal left in `dir` by a transaction that never finished.  `files` are the
// names a journal may touch (the inventory's files).  Takes the lock of each data file first
// (`lock_paths`), so a transaction still running elsewhere is left alone.
JournalRecovery recover_journal(FileSystem& fs, const std::filesystem::path& dir,
                                const std::vector<std::string>& files,
                                const std::vector<std::filesystem::path>& lock_paths);

// A journal seen by a program that must not write: whether one is there, and whether the change that
// made it is still running (it holds the journal's lock) or ended without finishing.
struct JournalState {
    bool found = false;
    bool running = false;
    std::string change = "change";
    // "an import is running in this folder; ..." or "a restore did not finish here; ...".
    std::string message() const;
};
JournalState inspect_journal(FileSystem& fs, const std::filesystem::path& dir);

}  // namespace homeinv::data
