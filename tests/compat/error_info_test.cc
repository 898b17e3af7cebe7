/*
 * Checks the error information a thread carries: SetErrorInfo stores an object and GetErrorInfo
 * hands it over, leaving the thread empty. Tests share that slot when they run on one thread, so
 * each must leave it empty.
 */
#include <gtest/gtest.h>

#include "compat.h"

namespace {

// A null BSTR becomes "(null)", which keeps a missing text apart from an empty one.
std::u16string Text(BSTR text) { return text ? std::u16string(text) : u"(null)"; }

// Leaves error information on the thread as a component does; null: no description.
void LeaveErrorInfo(const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  if (description != nullptr) create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)),
            S_OK);
  // The reference taken by QueryInterface keeps the object alive.
  create->Release();
  EXPECT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();  // the thread holds its own reference
}

TEST(ErrorInfo, NoneOnAFreshThread) {
  IErrorInfo* info = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_EQ(info, nullptr);
}

TEST(ErrorInfo, SetThenGetHandsItOverOnce) {
  LeaveErrorInfo(u"Sign-on refused");

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_NE(got, nullptr);
  BSTR text = nullptr;
  EXPECT_EQ(got->GetDescription(&text), S_OK);
  EXPECT_EQ(Text(text), u"Sign-on refused");
  SysFreeString(text);
  BSTR source = reinterpret_cast<BSTR>(1);
  got->GetSource(&source);
  EXPECT_EQ(source, nullptr);  // never set
  // Zero shows that the thread gave up its reference in GetErrorInfo.
  EXPECT_EQ(got->Release(), 0u);

  IErrorInfo* again = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again, nullptr);
}

TEST(ErrorInfo, SettingNullClears) {
  // Puts an object without a description in place, so that there is something to clear.
  LeaveErrorInfo(nullptr);
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  IErrorInfo* got = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}

}  // namespace
