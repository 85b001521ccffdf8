// The end of a command's transaction that failed part way: the journal played back while the files are
// still held, so no other program sees them half done.
#pragma once

#include <string>
#include <string_view>

#include "data/journal.h"

namespace homeinv::tools {

// Undoes the transaction and returns the line to report: `failure` and `nothing_done` ("nothing was
// imported"), or, when the undo fails too, where the journal is left for the next program to finish.
std::string roll_back(data::JournalFileSystem& journal, const std::string& failure,
                      std::string_view nothing_done);

}  // namespace homeinv::tools
