// ProductInfo, as the [ProductInfo] section says.
#include "component.h"

namespace scripted {

namespace {

const char kSection[] = "ProductInfo";

// Holds no state: each getter looks its key up in the shared scenario, so all instances answer
// alike.
class Info final : public comserver::Object<Info, ProductInfo> {
 public:
  Info() : Object(IID_ProductInfo, "ProductInfo") {}

  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Version(LONG* version) override {
    return ReadNumber("get_Version", "Version", version);
  }
  HRESULT STDMETHODCALLTYPE get_Release(LONG* release) override {
    return ReadNumber("get_Release", "Release", release);
  }
  HRESULT STDMETHODCALLTYPE get_Modification(LONG* modification) override {
    return ReadNumber("get_Modification", "Modification", modification);
  }
  HRESULT STDMETHODCALLTYPE get_ServicePack(BSTR* service_pack) override {
    const Scenario& scenario = CurrentScenario();
    LogCall("get_ServicePack");
    if (service_pack == nullptr) return E_POINTER;
    // Checked after the null test and before the write, so a negative status leaves *service_pack
    // as it was.
    HRESULT status = scenario.Status(kSection, "ServicePackStatus");
    if (FAILED(status)) return status;
    // An absent key gives a null string with the status, while a key present but empty goes
    // through NewAutomationString.
    std::optional<std::string> text = scenario.Text(kSection, "ServicePack");
    *service_pack = text ? NewAutomationString(*text) : nullptr;
    return status;
  }

 private:
  // Version = 5 without VersionStatus gives 5 and S_OK; VersionStatus = 1 still writes the number
  // but returns 1.
  static HRESULT ReadNumber(const char* call, const std::string& key, LONG* out) {
    const Scenario& scenario = CurrentScenario();
    return ScriptedRead(call, scenario.Status(kSection, key + "Status"),
                        static_cast<LONG>(scenario.Integer(kSection, key, 0)), out);
  }
};

}  // namespace

ProductInfo* NewProductInfo() { return new Info(); }

}  // namespace scripted
