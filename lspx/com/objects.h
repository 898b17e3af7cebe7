// The library's classes, each made with one reference for its caller.
#pragma once

#include <memory>

#include "com_object.h"
#include "engine/core/outcome.h"

namespace lspx {

DatabaseTransfer* NewDatabaseTransfer();
ProductInfo* NewProductInfo();
// The collections and results of one transfer's outcome, which they share.
lspxErrors* NewErrors(std::shared_ptr<const Outcome> outcome);
DatabaseTransferResults* NewResults(std::shared_ptr<const Outcome> outcome);

// The level ProductInfo reports: the interface level the library implements (5.4,
// later than the R510 that TRNBATCH asks for) and the library's own build level.
constexpr LONG kVersion = 5;
constexpr LONG kRelease = 4;
constexpr LONG kModification = 0;
constexpr char kServiceLevel[] = "LX00001";

}  // namespace lspx
