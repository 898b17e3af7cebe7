// The identifiers of the lspx classes and interfaces. The class identifiers come
// from the build (cmake/lspx_classes.cmake, the one place they are written), as
// registry text that is turned into the GUID at compile time.
#include "component/lspx.h"

namespace {

constexpr unsigned HexValue(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : c - 'A' + 10;
}

constexpr unsigned long HexField(const char* text, int at, int digits) {
  unsigned long value = 0;
  for (int i = 0; i < digits; ++i) value = value * 16 + HexValue(text[at + i]);
  return value;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", as registry files write a class.
constexpr GUID GuidFromText(const char* text) {
  GUID guid{};
  guid.Data1 = HexField(text, 1, 8);
  guid.Data2 = static_cast<unsigned short>(HexField(text, 10, 4));
  guid.Data3 = static_cast<unsigned short>(HexField(text, 15, 4));
  constexpr int kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i)
    guid.Data4[i] = static_cast<unsigned char>(HexField(text, kByteAt[i], 2));
  return guid;
}

static_assert(sizeof(LSPX_DATABASE_TRANSFER_CLSID) == 39 &&
                  sizeof(LSPX_PRODUCT_INFO_CLSID) == 39,
              "class identifiers are written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");

}  // namespace

extern "C" {
const CLSID CLSID_DatabaseTransfer = GuidFromText(LSPX_DATABASE_TRANSFER_CLSID);
const IID IID_DatabaseTransfer = {
    0x6B1F2C40, 0x7D3A, 0x4E59, {0xA2, 0xC8, 0x19, 0xE0, 0x7B, 0x5D, 0x3F, 0x64}};
const CLSID CLSID_ProductInfo = GuidFromText(LSPX_PRODUCT_INFO_CLSID);
const IID IID_ProductInfo = {
    0xC3850E7A, 0x4B16, 0x4F2D, {0x9E, 0x07, 0x5A, 0x8D, 0x21, 0xF6, 0xB0, 0x39}};
// The program never asks for the other interfaces by identifier; these are the
// project's own, for components that answer QueryInterface for them.
const IID IID_lspxErrors = {
    0x6B1F2C50, 0x7D3A, 0x4E59, {0xA2, 0xC8, 0x19, 0xE0, 0x7B, 0x5D, 0x3F, 0x64}};
const IID IID_lspxError = {
    0x6B1F2C51, 0x7D3A, 0x4E59, {0xA2, 0xC8, 0x19, 0xE0, 0x7B, 0x5D, 0x3F, 0x64}};
const IID IID_DatabaseTransferResults = {
    0x6B1F2C52, 0x7D3A, 0x4E59, {0xA2, 0xC8, 0x19, 0xE0, 0x7B, 0x5D, 0x3F, 0x64}};
const IID IID_DatabaseDataErrors = {
    0x6B1F2C53, 0x7D3A, 0x4E59, {0xA2, 0xC8, 0x19, 0xE0, 0x7B, 0x5D, 0x3F, 0x64}};
const IID IID_DatabaseDataError = {
    0x6B1F2C54, 0x7D3A, 0x4E59, {0xA2, 0xC8, 0x19, 0xE0, 0x7B, 0x5D, 0x3F, 0x64}};
}
