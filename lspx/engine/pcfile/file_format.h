// The formats of PC files: what the request's [PC File] Format names, and what the
// record readers and writers take.
#pragma once

namespace lspx {

enum class FileFormat { kCsv, kTsv, kHtml, kXlsx };

}  // namespace lspx
