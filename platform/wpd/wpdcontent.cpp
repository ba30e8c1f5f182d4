// A device's content: its properties, its resources and deleting objects.

#include "platform/wpd/wpddevice.h"

namespace wpd {

namespace {

// Hands out the property and resource objects, which share this object's core and so its session,
// and deletes objects on the camera itself, one transaction for each id.
class content_t : public com_object<IPortableDeviceContent> {
 public:
  explicit content_t(core_ptr core) : core_(std::move(core)) {}
  HRESULT Properties(IPortableDeviceProperties** properties) override {
    if (!properties) return E_POINTER;
    *properties = new_properties(core_);
    return *properties ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Transfer(IPortableDeviceResources** resources) override {
    if (!resources) return E_POINTER;
    *resources = new_resources(core_);
    return *resources ? S_OK : E_OUTOFMEMORY;
  }
  // Goes on after a failure and returns S_FALSE if any object could not be deleted, so a caller
  // that tests with SUCCEEDED alone misses it.
  HRESULT Delete(DWORD options, IPortableDevicePropVariantCollection* objectIds,
                 IPortableDevicePropVariantCollection** results) override {
    if (!objectIds) return E_POINTER;
    if (results) *results = nullptr;
    HRESULT hr;
    session_ptr s = core_->current(&hr);
    if (!s) return hr;
    IPortableDevicePropVariantCollection* out = new_collection();
    DWORD n = 0;
    objectIds->GetCount(&n);
    bool all = true;
    for (DWORD i = 0; i < n; ++i) {
      PROPVARIANT id;
      HRESULT one = objectIds->GetAt(i, &id);
      uint32_t handle = 0;
      // The id must be a string that parse_id accepts as an object's; others fail without a
      // command to the camera.
      if (SUCCEEDED(one) && (id.vt != VT_LPWSTR || !parse_id(utf8_of(id.pwszVal), 'o', &handle)))
        one = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      PropVariantClear(&id);
      if (SUCCEEDED(one)) {
        ptp_container_t r;
        if (share_ptr share = core_->shared()) share->operation_sent(0x100B, &handle, 1);
        one = s->transact(0x100B, &handle, 1, nullptr, 0, nullptr, &r);
        // A failed transfer keeps its own error, while a refusal by the camera is reported as not
        // found.
        if (SUCCEEDED(one) && r.code != PTP_RC_OK) one = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      }
      if (FAILED(one)) all = false;
      if (out) {
        PROPVARIANT e;
        // Successes are added too, with S_OK as the code, so entry i of the results belongs to id
        // i.
        e.vt = VT_ERROR;
        e.scode = one;
        out->Add(&e);
      }
    }
    // The caller takes over the collection; without a place for it, it is released here.
    if (results)
      *results = out;
    else if (out)
      out->Release();
    return all ? S_OK : S_FALSE;
  }

 private:
  core_ptr core_;
};

}  // namespace

IPortableDeviceContent* new_content(core_ptr core) { return new (std::nothrow) content_t(std::move(core)); }

}  // namespace wpd
