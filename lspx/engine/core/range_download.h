// The rows of a download that several threads read, each over ranges of the table
// that it formats itself and hands to the file in range order; the calling thread
// is one of them. The bytes, the data errors and their order are those of reading
// the table on one thread.
#pragma once

#include <string>

#include "engine/core/outcome.h"
#include "engine/core/request.h"
#include "engine/core/system.h"
#include "engine/platform/output_file.h"

namespace lspx {

// How many threads may read a table at once: one for each core this process may
// use (UsableCores), and no more than help. Fewer than two reads on one thread, as
// on one core, where the threads would only take turns.
size_t RangeReaders();

// Formats and writes every row of `ranges` after the header, adding the rows and
// their data errors to *outcome. On failure every thread has stopped, the file is
// not committed, and *outcome holds what was written before it.
Status WriteRanges(const Request& request, const std::string& title, TableRanges* ranges,
                   OutputFile* file, Outcome* outcome);

}  // namespace lspx
