// homeinv export items|rooms [-o FILE]
//
// Writes one file's records as CSV in UTF-8, in key order (so exactly the records the program shows),
// each text without its blank padding.  The folder is only read: no lock is taken, so a running homeinv
// may go on working while an export runs.
#include <optional>
#include <string>

#include "data/files.h"
#include "platform/cp437.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/csv.h"

namespace homeinv::tools {

namespace {

constexpr std::string_view kUsage = "usage: homeinv export items|rooms [-o FILE]";
// Rows gather in memory until they reach this many bytes and are then written in one go.
constexpr std::size_t kChunk = 64 * 1024;

// Where the CSV goes: the output stream, or a file replaced only once it is complete.
class Sink {
  public:
    Sink(std::ostream& out, std::optional<std::filesystem::path> file) : out_(out), file_(std::move(file)) {}

    // Without a file there is nothing to open and the answer is true.
    bool open(std::string* error) { return !file_ || atomic_.open(*file_, error); }
    bool write(std::string_view bytes, std::string* error) {
        if (file_) return atomic_.write(bytes, error);
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out_) {
            *error = "cannot write the output";
            return false;
        }
        return true;
    }
    // Has to be called for the output to count. For a file it performs the commit; for the stream
    // it flushes, because a buffered write may fail only then.
    bool finish(std::string* error) {
        if (file_) return atomic_.commit(error);
        out_.flush();
        if (!out_) {
            *error = "cannot write the output";
            return false;
        }
        return true;
    }

  private:
    std::ostream& out_;
    std::optional<std::filesystem::path> file_;
    // Stays unused when the output is the stream. If the Sink goes away before finish(), its
    // destructor drops the temporary file and an existing target keeps its old contents.
    AtomicOutputFile atomic_;
};

std::string utf8_text(std::string_view stored) {
    return cp437_to_utf8(stored);
}

// Exit code 1 stands for a failure while running; wrong arguments return 2.
int fail(const CommandContext& ctx, const std::string& message) {
    ctx.err << "homeinv export: " << message << "\n";
    return 1;
}

}  // namespace

int run_export(const CommandContext& ctx, const std::vector<std::string>& args) {
    std::optional<data::FileId> which;
    std::optional<std::filesystem::path> output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o") {
            // A second -o is refused, and so is one with no file after it.
            if (output || i + 1 >= args.size()) {
                ctx.err << kUsage << "\n";
                return 2;
            }
            // Steps over the file name, so the loop doesn't take it for an argument, even if it
            // reads "items" or "-o".
            output = args[++i];
        } else if (!which && (a == "items" || a == "rooms")) {
            // Only the first such word is taken; another one falls through to the unexpected
            // argument message.
            which = a == "items" ? data::FileId::ITEM : data::FileId::LOCATION;
        } else {
            ctx.err << "homeinv export: unexpected argument '" << a << "'\n" << kUsage << "\n";
            return 2;
        }
    }
    if (!which) {
        ctx.err << kUsage << "\n";
        return 2;
    }
    // A file name of "-" means the output stream, the same as giving no -o.
    if (output && *output == "-") output.reset();
    if (!undo_unfinished_import(ctx, "homeinv export", false)) return 1;
    const data::FileId file = *which;

    try {
        data::DatabaseOptions options;
        options.dir = ctx.dir;
        options.fs = ctx.fs;
        options.read_only = true;
        data::Database db(options);
        db.OPEN(file);
        int code = db.ERROR_CODE();
        // The read-only code is the expected answer to the read_only option above and doesn't
        // count as an error.
        if (code != 0 && code != data::err::kFileOpenedReadOnly) {
            std::string message = describe_error(file, code, db.ERROR_TEXT());
            if (code == data::err::kKeyFileMustBeRebuilt) message += " (homeinv check --repair rebuilds it)";
            return fail(ctx, message);
        }

        // Created after the database has opened, so a folder that can't be read leaves no
        // temporary file beside the target.
        Sink sink(ctx.out, output);
        std::string error;
        if (!sink.open(&error)) return fail(ctx, error);

        std::string buffer;
        if (file == data::FileId::ITEM) {
            append_csv_record(buffer, {"room", "item", "value", "serial_number"});
        } else {
            append_csv_record(buffer, {"room"});
        }
        const data::KeyId key =
            file == data::FileId::ITEM ? data::ItemRecord::ITEM_KEY : data::LocationRecord::ROOM_KEY;
        // Starts at the beginning of the key order. The loop tests for the end before each NEXT,
        // so an empty file gives just the heading row.
        db.SET(key);
        while (!db.EOF_(file)) {
            db.NEXT(file);
            // Returning here destroys the sink without finish(), so a target file is left as it
            // was. On the stream, chunks already written remain.
            if (db.ERROR_CODE() != 0)
                return fail(ctx, describe_error(file, db.ERROR_CODE(), db.ERROR_TEXT()));
            if (file == data::FileId::ITEM) {
                // The padding is trimmed while the text is in its stored form, then converted. The
                // record takes views of these strings, so they must live until it has been
                // appended.
                std::string room = utf8_text(db.ITE.ROOM.trimmed());
                std::string item = utf8_text(db.ITE.ITEM.trimmed());
                // The value goes out as a plain integer, without grouping or a currency sign.
                std::string value = std::to_string(db.ITE.VALUE.get());
                std::string serial = utf8_text(db.ITE.SER_NO.trimmed());
                append_csv_record(buffer, {room, item, value, serial});
            } else {
                std::string room = utf8_text(db.LOC.ROOM.trimmed());
                append_csv_record(buffer, {room});
            }
            // Checked between records, so a chunk always ends on a whole row and may exceed the
            // limit by part of one.
            if (buffer.size() >= kChunk) {
                if (!sink.write(buffer, &error)) return fail(ctx, error);
                buffer.clear();
            }
        }
        // Writes what is left, which for a small export is everything including the heading.
        // finish() runs only if that write succeeded.
        if (!sink.write(buffer, &error) || !sink.finish(&error)) return fail(ctx, error);
        return 0;
    } catch (const data::FatalError& e) {
        return fail(ctx, describe_fatal(e));
    }
}

}  // namespace homeinv::tools
