/*
 * Tests the class-object and lifetime support of comserver with a small Message class.
 * GetClassObject finds the factory in kClasses, the factory calls MakeMessage, and make_status
 * lets a test choose what that maker reports. The final-release hook records names in freed, and
 * TearDown requires that no object or lock is left, so each test must release what it takes.
 */
#include "comserver/class_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/lspx.h"
#include "comserver/object.h"

namespace {

// At namespace scope so that the hook, a lambda without captures, can reach it.
std::vector<std::string> freed;

class Message final : public comserver::Object<Message, lspxError> {
 public:
  Message() : Object(IID_lspxError, "lspxError") {}
  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unused2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) override {
    *text = nullptr;
    return S_OK;
  }
};

HRESULT make_status = S_OK;

// A failing status returns before anything is allocated. A success status other than S_OK, such as
// S_FALSE, still creates the object and is passed on.
HRESULT MakeMessage(IUnknown* outer, IUnknown** created) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (FAILED(make_status)) return make_status;
  *created = new Message();
  return make_status;
}

comserver::ClassFactory factory(MakeMessage);
const comserver::ServedClass kClasses[] = {{&CLSID_DatabaseTransfer, &factory}};

class ServerKit : public ::testing::Test {
 protected:
  void SetUp() override {
    freed.clear();
    make_status = S_OK;
    comserver::on_final_release = [](const char* name) { freed.push_back(name); };
  }
  void TearDown() override {
    comserver::on_final_release = nullptr;
    EXPECT_EQ(comserver::live_objects, 0);
    EXPECT_EQ(comserver::CanUnloadNow(), S_OK);
  }
  IClassFactory* ClassObject() {
    IClassFactory* object = nullptr;
    EXPECT_EQ(
        comserver::GetClassObject(kClasses, 1, CLSID_DatabaseTransfer, IID_IClassFactory,
                                  reinterpret_cast<void**>(&object)),
        S_OK);
    return object;
  }
};

TEST_F(ServerKit, AClassNotServedGivesNoObject) {
  // Its own address serves as a non-null start value, so the null checked below must have been
  // written by the call.
  void* object = &object;
  EXPECT_EQ(comserver::GetClassObject(kClasses, 1, CLSID_ProductInfo, IID_IClassFactory,
                                      &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ServerKit, CreateInstancePassesTheMakersStatusOn) {
  struct Case {
    HRESULT made;
    REFIID iid;
    HRESULT expected;
    bool object;
  } cases[] = {
      {S_OK, IID_lspxError, S_OK, true},
      {S_FALSE, IID_IDispatch, S_FALSE, true},
      {E_OUTOFMEMORY, IID_lspxError, E_OUTOFMEMORY, false},
      {S_OK, IID_lspxErrors, E_NOINTERFACE, false},  // made, then released again
  };
  IClassFactory* classes = ClassObject();
  ASSERT_NE(classes, nullptr);
  for (const Case& c : cases) {
    make_status = c.made;
    freed.clear();
    void* object = &object;
    EXPECT_EQ(classes->CreateInstance(nullptr, c.iid, &object), c.expected);
    EXPECT_EQ(object != nullptr, c.object);
    if (object != nullptr) {
      // The class object is held here as well, yet the count is 1: it does not count as a live
      // object.
      EXPECT_EQ(comserver::live_objects, 1);
      EXPECT_EQ(comserver::CanUnloadNow(), S_FALSE);
      static_cast<IUnknown*>(object)->Release();
    }
    // One release is expected whenever the maker succeeded. That includes the E_NOINTERFACE case,
    // where the message was made and freed inside CreateInstance; with E_OUTOFMEMORY none was
    // made.
    EXPECT_EQ(freed.size(), c.made >= 0 ? 1u : 0u);
    EXPECT_EQ(comserver::live_objects, 0);
  }
  classes->Release();
}

// The new object starts with one reference and QueryInterface adds a second, so the releases give
// 1 and then 0, and the hook runs at the second.
TEST_F(ServerKit, TheLastReleaseFreesAndIsReportedByName) {
  Message* message = new Message();
  IUnknown* unknown = nullptr;
  ASSERT_EQ(message->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            S_OK);
  EXPECT_EQ(message->Release(), 1u);
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(freed, std::vector<std::string>{"lspxError"});
}

TEST_F(ServerKit, LockServerKeepsTheServerLoaded) {
  IClassFactory* classes = ClassObject();
  ASSERT_NE(classes, nullptr);
  classes->LockServer(TRUE);
  EXPECT_EQ(comserver::CanUnloadNow(), S_FALSE);
  // Balances the lock; TearDown expects CanUnloadNow to give S_OK again.
  classes->LockServer(FALSE);
  classes->Release();
}

}  // namespace
