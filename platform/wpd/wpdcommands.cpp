// The MTP pass-through commands (SendCommand): operations without data,
// with data in or out in chunks, the vendor operation list and extension
// text. Tests' faults come in through the seam of wpdfaults.h.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/wpd/wpddevice.h"
#include "platform/wpd/wpdfaults.h"

namespace wpd {

namespace {

// The contexts of reads answered from what the open read: apart from the
// session's own.
constexpr uint32_t k_kept_context = 0x80000000u;

// Returns 0 for a missing or malformed context, which execute refuses as invalid: "mtp:7" gives 7,
// "7" gives 0.
uint32_t context_number(IPortableDeviceValues* p) {
  LPWSTR text = nullptr;
  if (p->GetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, &text) != S_OK) return 0;
  std::string s = utf8_of(text);
  CoTaskMemFree(text);
  unsigned n = 0;
  return std::sscanf(s.c_str(), "mtp:%u", &n) == 1 ? n : 0;
}

}  // namespace

void session_share_t::keep_device_info(const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> g(lock_);
  device_info_ = data;
  device_info_kept_ = true;
}

// Gives the kept DeviceInfo out once; the next call returns false until keep_device_info runs
// again. A null out discards it.
bool session_share_t::take_device_info(std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> g(lock_);
  if (!device_info_kept_) return false;
  device_info_kept_ = false;
  if (out) out->swap(device_info_);
  // After the swap this holds the caller's old bytes, which are dropped here.
  device_info_.clear();
  return true;
}

// Reports on two levels. A command that is malformed or unknown fails the call itself, with no
// results; one that was carried out returns S_OK, and its own outcome is in
// WPD_PROPERTY_COMMON_HRESULT of the results. Callers must look at both.
HRESULT device_t::SendCommand(DWORD flags, IPortableDeviceValues* parameters, IPortableDeviceValues** results) {
  if (!parameters || !results) return E_POINTER;
  *results = nullptr;
  GUID category;
  ULONG command = 0;
  if (parameters->GetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, &category) != S_OK ||
      parameters->GetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, &command) != S_OK)
    return E_INVALIDARG;
  if (category != WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  const fault_table_t* fault_hooks = fault_table();
  std::vector<command_fault_t> faults;
  if (fault_hooks) faults = fault_hooks->take_command_faults(command);
  for (const command_fault_t& f : faults)
    if (f.kind == WPD_SIM_SEND_FAILS) return (HRESULT)f.value;
  if (!core_->session) return E_WPD_DEVICE_NOT_OPEN;
  values_t* out = new_values();
  if (!out) return E_OUTOFMEMORY;
  HRESULT hr = execute(command, parameters, out, faults);
  // These two codes mean that the command was refused. Any other failure, such as one from the
  // transfer, goes into the results below.
  if (hr == E_INVALIDARG || hr == HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) {
    out->Release();
    return hr;
  }
  out->SetErrorValue(WPD_PROPERTY_COMMON_HRESULT, hr);
  // fault_hooks is not null here, because faults can be filled through it alone.
  if (!faults.empty()) fault_hooks->edit_results(command, faults, out);
  *results = out;
  return S_OK;
}

// Carries out one command and puts its properties into out. A transfer takes several calls: a
// start command returns a context, read or write commands move chunks under it, and the end
// command fetches the response. A command without data does it all in one call.
HRESULT device_t::execute(uint32_t command, IPortableDeviceValues* p, values_t* out,
                          const std::vector<command_fault_t>& faults) {
  HRESULT hr;
  // The pass-through commands by their keys' ids.
  const uint32_t without_data = WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITHOUT_DATA_PHASE.pid,
                 with_read = WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ.pid,
                 with_write = WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_WRITE.pid,
                 read_data = WPD_COMMAND_MTP_EXT_READ_DATA.pid, write_data = WPD_COMMAND_MTP_EXT_WRITE_DATA.pid,
                 end_transfer = WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER.pid;
  session_ptr s = core_->current(&hr);
  if (!s) return hr;
  auto set_response = [&](const ptp_container_t& r) {
    out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_RESPONSE_CODE, r.code);
    out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSACTION_ID, r.transaction_id);
    IPortableDevicePropVariantCollection* c = u32_collection(r.params, r.param_count);
    if (c) {
      out->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_RESPONSE_PARAMS, c);
      c->Release();
    }
  };
  auto set_context = [&](uint32_t context) {
    char text[24];
    std::snprintf(text, sizeof text, "mtp:%u", context);
    set_string(out, WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, text);
  };
  if (command == without_data || command == with_read || command == with_write) {
    ULONG code = 0;
    // Operation codes are 16 bits; a larger value is refused here, before the casts below could
    // cut it to another operation.
    if (p->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, &code) != S_OK || code > 0xFFFF) return E_INVALIDARG;
    uint32_t params[PTP_MAX_PARAMS];
    uint32_t count = 0;
    IPortableDevicePropVariantCollection* c = nullptr;
    if (p->GetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS, &c) == S_OK) {
      DWORD n = 0;
      c->GetCount(&n);
      // Checked before the loop, which writes into an array of PTP_MAX_PARAMS entries.
      if (n > PTP_MAX_PARAMS) {
        c->Release();
        return E_INVALIDARG;
      }
      for (DWORD i = 0; i < n; ++i) {
        PROPVARIANT v;
        // Values that are not unsigned integers are skipped and later ones move up: 5, a string, 7
        // becomes the two parameters 5 and 7.
        if (c->GetAt(i, &v) == S_OK && (v.vt == VT_UI4 || v.vt == VT_UINT)) params[count++] = v.ulVal;
        PropVariantClear(&v);
      }
      c->Release();
    }
    share_ptr share = core_->shared();
    if (share) share->operation_sent((uint16_t)code, params, count);
    // The DeviceInfo the open has just read answers the driver's read of it.
    if (command == with_read && code == 0x1001 && share && share->take_device_info(&kept_read_.data)) {
      // The top bit sets these contexts apart and the lower 31 bits count the reads, so the first
      // is 0x80000001. The bit also keeps the context from being 0, which means no kept read, even
      // when the count wraps.
      kept_read_.context = k_kept_context | (++kept_read_.count & ~k_kept_context);
      kept_read_.moved = 0;
      set_context(kept_read_.context);
      out->SetUnsignedLargeIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, kept_read_.data.size());
      out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPTIMAL_TRANSFER_BUFFER_SIZE, k_optimal_transfer);
      return S_OK;
    }
    if (command == without_data) {
      ptp_container_t r;
      hr = s->transact((uint16_t)code, params, count, nullptr, 0, nullptr, &r);
      if (SUCCEEDED(hr)) set_response(r);
      return hr;
    }
    uint64_t total = 0;
    // A write must state its size before it begins; for a read, begin reports the size through
    // in_total.
    if (command == with_write && p->GetUnsignedLargeIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, &total) != S_OK)
      return E_INVALIDARG;
    uint64_t in_total = 0;
    uint32_t context = 0;
    hr = s->begin((uint16_t)code, params, count, command == with_read ? PTP_DATA_IN : PTP_DATA_OUT, total, &in_total, &context, this);
    if (FAILED(hr)) return hr;
    set_context(context);
    out->SetUnsignedLargeIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, command == with_read ? in_total : total);
    out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPTIMAL_TRANSFER_BUFFER_SIZE, k_optimal_transfer);
    return S_OK;
  }
  if (command == read_data || command == write_data || command == end_transfer) {
    uint32_t context = context_number(p);
    if (!context) return E_INVALIDARG;
    // A context of 0 in kept_read_ means that no kept read is open. A write under a kept context
    // is not answered here and goes on to the session.
    if (kept_read_.context && context == kept_read_.context && command != write_data) {
      if (command == end_transfer) {
        // The camera took no part in this read, so the response is made up here.
        ptp_container_t r;
        r.code = PTP_RC_OK;
        kept_read_.context = 0;
        kept_read_.data.clear();
        set_response(r);
        return S_OK;
      }
      ULONG asked = 0;
      if (p->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_READ, &asked) != S_OK) return E_INVALIDARG;
      // Reads past the end give fewer bytes, then none: of 300 kept bytes, requests for 256 return
      // 256, 44 and 0.
      size_t n = std::min<size_t>(asked, kept_read_.data.size() - kept_read_.moved);
      // At least one byte is allocated, so that null means out of memory and not an empty read.
      auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(n ? n : 1));
      if (!block) return E_OUTOFMEMORY;
      if (n) std::memcpy(block, kept_read_.data.data() + kept_read_.moved, n);
      kept_read_.moved += n;
      out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_READ, (ULONG)n);
      values_take_buffer(out, WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, block, (DWORD)n);
      return S_OK;
    }
    if (command == end_transfer) {
      ptp_container_t r;
      hr = s->end(context, &r);
      if (SUCCEEDED(hr)) set_response(r);
      return hr;
    }
    ULONG asked = 0;
    const PROPERTYKEY& count_key =
        command == read_data ? WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_READ : WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_WRITE;
    if (p->GetUnsignedIntegerValue(count_key, &asked) != S_OK) return E_INVALIDARG;
    const uint8_t* given = nullptr;
    DWORD given_size = 0;
    // Our own values object lends its buffer without a copy; any other implementation returns a
    // copy, which must be freed on both paths below.
    auto* ours = dynamic_cast<values_t*>(p);
    uint8_t* copy = nullptr;
    if (ours) {
      if (!ours->peek_buffer(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &given, &given_size)) return E_INVALIDARG;
    } else if (p->GetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &copy, &given_size) == S_OK) {
      given = copy;
    } else {
      return E_INVALIDARG;
    }
    // The buffer in the parameters caps the transfer for reads as well: 4096 asked with a
    // 1024-byte buffer moves 1024.
    size_t n = asked < given_size ? asked : given_size;
    for (const command_fault_t& f : faults)
      if (f.kind == WPD_SIM_READ_LIMIT && (uint64_t)f.value < n) n = (size_t)f.value;
    if (command == read_data) {
      // A read uses the size of the caller's buffer, not its contents. For a lent buffer copy is
      // null, which CoTaskMemFree accepts.
      CoTaskMemFree(copy);
      auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(n ? n : 1));
      if (!block) return E_OUTOFMEMORY;
      size_t got = 0;
      hr = s->read_data(context, block, n, &got);
      // Set even when the read failed, so the results show how many bytes came before the error.
      out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_READ, (ULONG)got);
      values_take_buffer(out, WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, block, (DWORD)got);
      return hr;
    }
    size_t done = 0;
    hr = s->write_data(context, given, n, &done);
    // Not before write_data returns, since given may point into this copy.
    CoTaskMemFree(copy);
    out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_WRITTEN, (ULONG)done);
    return hr;
  }
  if (command == WPD_COMMAND_MTP_EXT_GET_SUPPORTED_VENDOR_OPCODES.pid) {
    const ptp_device_info_t& d = *core_->info;
    std::vector<uint32_t> codes;
    // Operations from 0x9000 up are reported as the vendor's.
    for (uint16_t op : d.operations)
      if (op >= 0x9000) codes.push_back(op);
    IPortableDevicePropVariantCollection* c = u32_collection(codes.data(), (uint32_t)codes.size());
    if (!c) return E_OUTOFMEMORY;
    out->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_VENDOR_OPERATION_CODES, c);
    c->Release();
    return S_OK;
  }
  if (command == WPD_COMMAND_MTP_EXT_GET_VENDOR_EXTENSION_DESCRIPTION.pid) {
    set_string(out, WPD_PROPERTY_MTP_EXT_VENDOR_EXTENSION_DESCRIPTION, core_->info->extensions);
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}

}  // namespace wpd
