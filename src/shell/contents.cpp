// CONTENTS, the main program, and G_OPENFILES, which makes both files usable before the menu shows.
#include <string>

#include "data/fs.h"
#include "data/keyed_file.h"
#include "shell/app.h"
#include "shell/text.h"

namespace homeinv {

namespace {

// A CREATE that failed part way (a full disk) would leave a data file or a key file cut short behind it,
// which every later start refuses; what it made goes, so that the next start creates the files again.
void create_or_leave_nothing(data::Database& db, data::FileId file) {
    try {
        db.CREATE(file);
    } catch (const data::FatalError&) {
        data::FileSystem& fs = db.options().fs ? *db.options().fs : data::FileSystem::real();
        data::KeyedFile& keyed = db.file(file);
        // A file that cannot be removed either stays; the error report that follows names the fault.
        for (int i = 0; i < keyed.key_count(); ++i) static_cast<void>(fs.remove(keyed.key(i).path()));
        static_cast<void>(fs.remove(keyed.data().path()));
        throw;
    }
}

}  // namespace

void App::CONTENTS() {
    Runtime::Procedure procedure(rt, "CONTENTS");
    rt.SET_COLOR(7, 0);  // the start-up messages show in light grey on black
    rt.CLEAR_AREA();
    rt.SET_HELP(help_file);
    G_OPENFILES();
    rt.SET_COLOR();  // screens show in their own colours again
    MAIN();
}

void App::G_OPENFILES() {
    Runtime::Procedure procedure(rt, "G_OPENFILES");
    struct Target {
        data::FileId file;
        const char* name;
        const char* prefix;
    };
    static constexpr Target targets[] = {{data::FileId::ITEM, "ITEM", "ITEM: "},
                                         {data::FileId::LOCATION, "LOCATION", "LOCATION: "}};
    for (const Target& t : targets) {
        const auto rebuild = [&] {
            rt.SET_COLOR(0, 7);
            rt.SHOW(25, 1, centred(std::string("REBUILDING KEY FILES FOR ") + t.name, 80));
            rt.FLUSH();
            db.BUILD(t.file);
            rt.SET_COLOR(7, 0);
            rt.CLEAR_AREA(25, 1, 1, 80);
        };
        rt.SHOW(25, 1, centred(std::string("OPENING FILE: ") + t.name, 80));
        rt.FLUSH();
        db.OPEN(t.file);
        if (db.ERROR_TEXT().find_first_not_of(' ') == std::string::npos) {
            // The last change cut short: the key misses it (or still holds a deleted record).
            if (!db.key_counts(t.file).agree()) rebuild();
            continue;
        }
        if (db.ERROR_CODE() == data::err::kKeyFileMustBeRebuilt) {
            rebuild();
        } else if (db.ERROR_CODE() == data::err::kFileNotFound) {
            create_or_leave_nothing(db, t.file);
        } else {
            // The program cannot go on past a file it cannot open: the box repeats until the user quits.
            // A key file refused for what it holds (damaged, or made for another key) is one that
            // `check --repair` rebuilds.
            const int code = db.ERROR_CODE();
            if ((code == data::err::kInvalidKeyFile || code == data::err::kDataFileMismatch) &&
                db.file(t.file).key_file_refused()) {
                repairable_key_file = db.file(t.file).key(0).path().filename().string();
            }
            for (;;) rt.STOP(t.prefix + db.ERROR_TEXT());
        }
    }
    rt.CLEAR_AREA();
}

}  // namespace homeinv
