// A device's capabilities: the functional categories its DeviceInfo shows.

#include "platform/wpd/wpddevice.h"

namespace wpd {

namespace {

// Answers from the DeviceInfo kept in the shared core, adding a category when the camera lists the
// operation it depends on. The device category is there whatever the camera lists.
class capabilities_t : public com_object<IPortableDeviceCapabilities> {
 public:
  explicit capabilities_t(core_ptr core) : core_(std::move(core)) {}
  HRESULT GetFunctionalCategories(IPortableDevicePropVariantCollection** categories) override {
    if (!categories) return E_POINTER;
    *categories = nullptr;
    HRESULT hr;
    // Without a current session the call fails with the core's error and categories stays null.
    if (!core_->current(&hr)) return hr;
    IPortableDevicePropVariantCollection* c = new_collection();
    if (!c) return E_OUTOFMEMORY;
    auto add = [&](const GUID& g) {
      PROPVARIANT v;
      v.vt = VT_CLSID;
      // PROPVARIANT has no const pointer for a GUID, hence the cast; the constant is not written
      // to.
      v.puuid = const_cast<GUID*>(&g);
      c->Add(&v);  // copied
    };
    add(WPD_FUNCTIONAL_CATEGORY_DEVICE);
    if (core_->info->supports(0x1004)) add(WPD_FUNCTIONAL_CATEGORY_STORAGE);
    if (core_->info->supports(0x100E)) add(WPD_FUNCTIONAL_CATEGORY_STILL_IMAGE_CAPTURE);
    *categories = c;
    return S_OK;
  }

 private:
  core_ptr core_;
};

}  // namespace

IPortableDeviceCapabilities* new_capabilities(core_ptr core) {
  return new (std::nothrow) capabilities_t(std::move(core));
}

}  // namespace wpd
