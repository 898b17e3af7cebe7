/*
 * Reads the installed version numbers and service level through a short-lived ProductInfo object,
 * and prints a filled-in ProductLevel with a note for some levels. Once the buffer length is
 * accepted, the output fields are zeroed before the object is created, so a failed creation leaves
 * zeros and an empty text.
 */
#include "level/product_level.h"

#include <cstring>
#include <string>

#include "common/automation_string.h"
#include "common/report_line.h"
#include "component/lspx_create.h"

namespace {

bool IsHighSurrogate(WCHAR unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The longest leading part of `service` whose narrow form fits `capacity` bytes,
// cut between characters, never inside one, whatever the code page.
std::string FittingServiceLevel(BSTR service, size_t capacity) {
  std::string text = ToNarrowText(service);
  if (text.size() <= capacity) return text;
  // Counts up to the first null, which is also where ToNarrowText stops. A null `service` has
  // already returned above as empty text.
  UINT units = static_cast<UINT>(lstrlenW(service));
  while (units > 0) {
    --units;
    // A cut here would leave half a surrogate pair. With a pair in units 6 and 7, the length 7 is
    // skipped and 6 is tried next.
    if (units > 0 && IsHighSurrogate(service[units - 1])) continue;
    BSTR part = SysAllocStringLen(service, units);
    if (part == nullptr) return std::string();
    text = ToNarrowText(part);
    SysFreeString(part);
    if (text.size() <= capacity) return text;
  }
  return std::string();
}

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (x != y) return false;
  }
  // True only when both texts end together: "PX4" against "PX40217" leaves the loop with '2'...
  // against a terminator and is false.
  return *a == *b;
}

}  // namespace

bool QueryProductLevel(LONG* version, LONG* release, LONG* modification,
                       char* service_level, size_t length) {
  if (length < kServiceLevelTextSize) return false;
  *version = 0;
  *release = 0;
  *modification = 0;
  service_level[0] = '\0';

  ProductInfo* info = nullptr;
  HRESULT hr = CreateLspxObject(CLSID_ProductInfo, IID_ProductInfo,
                                reinterpret_cast<void**>(&info));
  if (FAILED(hr) || info == nullptr) return false;

  bool all_read = true;
  // A failed number does not stop the later reads; it only turns the final result false.
  if (FAILED(info->get_Version(version))) all_read = false;
  if (FAILED(info->get_Release(release))) all_read = false;
  if (FAILED(info->get_Modification(modification))) all_read = false;

  BSTR service = nullptr;
  hr = info->get_ServicePack(&service);
  if (FAILED(hr)) {
    info->Release();
    return false;
  }
  std::string text = FittingServiceLevel(service, kServiceLevelTextSize - 1);
  // The text is at most 7 bytes, so with its terminator it fits the 8 bytes checked on entry.
  std::memcpy(service_level, text.c_str(), text.size() + 1);
  SysFreeString(service);
  info->Release();
  return all_read;
}

bool NeedsServiceNote(const ProductLevel& level) {
  if (level.version < 5) return true;
  // Release 5.1 gets the note with an empty service level or "px40217", but not with "PX40586";
  // 5.2 never does.
  return level.version == 5 && level.release == 1 &&
         (level.service_level[0] == '\0' ||
          EqualsIgnoringAsciiCase(level.service_level, "PX40217"));
}

void ReportProductLevel(const ProductLevel& level) {
  Report() << "Larkspan Express " << std::endl;
  Report() << "   Version " << level.version << "  Release " << level.release
           << "  Modification " << level.modification << "  Service Pack "
           << level.service_level << std::endl;
  Report() << std::endl;
  if (NeedsServiceNote(level)) {
    Report() << "NOTE:  PX40586 or later may be required when run from a service. "
             << std::endl;
  }
}
