// The resources of a device's objects: their attributes and their data as a
// stream (GetObject).

#include "platform/wpd/wpddevice.h"

namespace wpd {

namespace {

// GetObject as a stream: the transfer starts at GetStream and ends when the
// last byte is read or the stream is released.
class stream_t : public com_object<IStream> {
 public:
  stream_t(session_ptr s, uint32_t context, uint64_t total) : s_(std::move(s)), context_(context), total_(total) {}
  ~stream_t() override { finish(); }
  HRESULT Read(void* data, ULONG size, ULONG* read) override {
    if (read) *read = 0;
    if (!data && size) return E_POINTER;
    if (done_) return result_;
    size_t got = 0;
    HRESULT hr = s_->read_data(context_, static_cast<uint8_t*>(data), size, &got);
    moved_ += got;
    if (read) *read = (ULONG)got;
    // Fewer bytes than asked before the announced size: the data phase ended.
    const bool short_end = got < size && moved_ < total_;
    if (FAILED(hr) || short_end || moved_ >= total_) {
      HRESULT e = finish();
      if (SUCCEEDED(hr) && FAILED(e)) hr = e;
      // What came is not the whole object: the read fails, now and after.
      if (SUCCEEDED(hr) && moved_ < total_) hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      result_ = hr;
    }
    return hr;
  }

 private:
  HRESULT finish() {
    if (done_) return S_OK;
    done_ = true;
    ptp_container_t r;
    HRESULT hr = s_->end(context_, &r);
    if (SUCCEEDED(hr) && r.code != PTP_RC_OK) hr = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    return hr;
  }
  session_ptr s_;
  uint32_t context_;
  uint64_t total_;
  uint64_t moved_ = 0;
  bool done_ = false;
  HRESULT result_ = S_OK;  // of the transfer's end, given to reads after it
};

class resources_t : public com_object<IPortableDeviceResources> {
 public:
  explicit resources_t(core_ptr core) : core_(std::move(core)) {}

  HRESULT GetResourceAttributes(LPCWSTR objectId, const PROPERTYKEY& resource, IPortableDeviceValues** attributes) override {
    if (!objectId || !attributes) return E_POINTER;
    *attributes = nullptr;
    uint32_t handle = 0;
    if (resource != WPD_RESOURCE_DEFAULT || !parse_id(utf8_of(objectId), 'o', &handle)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    ptp_object_info_t o;
    HRESULT hr;
    bool ok = core_->object_info(handle, &o, &hr);
    values_t* v = ok ? new_values() : nullptr;
    if (v) {
      v->SetUnsignedLargeIntegerValue(WPD_RESOURCE_ATTRIBUTE_TOTAL_SIZE, o.size);
      PROPVARIANT yes;
      yes.vt = VT_BOOL;
      yes.boolVal = -1;
      v->SetValue(WPD_RESOURCE_ATTRIBUTE_CAN_READ, &yes);
      yes.boolVal = 0;
      v->SetValue(WPD_RESOURCE_ATTRIBUTE_CAN_WRITE, &yes);
      v->SetUnsignedIntegerValue(WPD_RESOURCE_ATTRIBUTE_OPTIMAL_READ_BUFFER_SIZE, k_optimal_transfer);
      v->SetGuidValue(WPD_RESOURCE_ATTRIBUTE_FORMAT, format_guid_of(o.format));
    } else if (ok) {
      hr = E_OUTOFMEMORY;
    }
    if (!v) return hr;
    *attributes = v;
    return S_OK;
  }

  HRESULT GetStream(LPCWSTR objectId, const PROPERTYKEY& resource, DWORD mode, DWORD* optimalSize, IStream** stream) override {
    if (!objectId || !stream) return E_POINTER;
    *stream = nullptr;
    uint32_t handle = 0;
    if (resource != WPD_RESOURCE_DEFAULT || !parse_id(utf8_of(objectId), 'o', &handle)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (mode != STGM_READ) return E_ACCESSDENIED;
    HRESULT hr;
    session_ptr s = core_->current(&hr);
    if (!s) return hr;
    uint64_t total = 0;
    uint32_t context = 0;
    hr = s->begin(0x1009, &handle, 1, PTP_DATA_IN, 0, &total, &context);
    if (FAILED(hr)) return hr;
    auto* st = new (std::nothrow) stream_t(s, context, total);
    if (!st) {
      ptp_container_t r;
      s->end(context, &r);
      return E_OUTOFMEMORY;
    }
    if (optimalSize) *optimalSize = k_optimal_transfer;
    *stream = st;
    return S_OK;
  }

 private:
  core_ptr core_;
};

}  // namespace

IPortableDeviceResources* new_resources(core_ptr core) { return new (std::nothrow) resources_t(std::move(core)); }

}  // namespace wpd
