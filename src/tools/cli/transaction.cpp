/*
 * Plays the journal back after a failed command and builds one line that starts with the original
 * failure, whether or not the undo worked.
 */
#include "tools/cli/transaction.h"

#include <cstring>

namespace homeinv::tools {

std::string roll_back(data::JournalFileSystem& journal, const std::string& failure,
                      std::string_view nothing_done) {
    const data::IoStatus st = journal.rollback();
    if (st.ok()) return failure + "; " + std::string(nothing_done);
    return failure + "; undoing it failed too (" + std::strerror(st.error) + "): " + data::kJournalName +
           " is kept, and the next homeinv, check or import undoes it";
}

}  // namespace homeinv::tools
