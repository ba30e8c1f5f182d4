#include "vekt/camera/wpd/wpdtransport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vekt/camera/cameramodel.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/camera/wpd/wpdnames.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/messagethread.h"

namespace vekt {

namespace {

constexpr uint32_t k_ok = 0x2001;
constexpr uint32_t k_general_error = 0x2002;
constexpr int k_most_failures = 3;

// One transport call: the command values, their results and the names for log lines.
struct call_t {
  wpdtransport_t* t = nullptr;
  IPortableDeviceValues* values = nullptr;
  IPortableDeviceValues* results = nullptr;
  const char* name = "";
  uint32_t code = 0;

  ~call_t() {
    drop_results();
    if (values) values->Release();
  }
  void drop_results() {
    if (results) results->Release();
    results = nullptr;
  }
  const char* serial() const { return t->serial ? t->serial->text : ""; }

  // A pass-through command, by its key: the key's id is the command's.
  bool set_command(const PROPERTYKEY& command) {
    if (com_failed(values->SetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS),
                   "Failed to set WPD command category"))
      return false;
    return !com_failed(values->SetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, command.pid), "Failed to set WPD command id");
  }

  // Sends the values, dumps the results at Verbose and checks their error value.
  bool send(const char* phase) {
    drop_results();
    const uint64_t begun = time_counter();
    HRESULT sent = t->device->SendCommand(0, values, &results);
    if (com_failed(sent, "Failed to send MTP command to device")) {
      drop_results();
      link_failed(sent, begun);
      return false;
    }
    if (!results) {
      link_failed(E_FAIL, begun);
      return false;
    }
    if (log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA)) {
      log_format("WPD command results: %s%s", phase, name);
      wpd_dump_values(results, 0);
      log_end();
    }
    HRESULT error = S_OK;
    if (com_failed(results->GetErrorValue(WPD_PROPERTY_COMMON_HRESULT, &error), "Failed to get MTP command result")) {
      link_failed(E_FAIL, begun);
      return false;
    }
    if (com_failed(error, "MTP command failed")) {
      link_failed(error, begun);
      return false;
    }
    return true;
  }

  // The operation never got an answer from the camera: unlike a refusal,
  // that ends the link (the caller holds the transport lock).
  void link_failed() {
    if (t->link_failures) ++*t->link_failures;
  }
  // Also what came instead of the answer, for the failure's line: the
  // response this transport reports was never the camera's.
  void link_failed(HRESULT hr, uint64_t begun) {
    link_failed();
    const double seconds = (double)ticks_to_time(time_counter() - begun, TIMEUNIT_MILLISECONDS) / 1000.0;
    if (hr == HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT) || hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT))
      tell("no answer in %.1f s", seconds);
    else if (hr == HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED))
      tell("no answer: the camera is gone");
    else
      tell("no answer (%x)", (unsigned)hr);
  }
  __attribute__((format(printf, 2, 3))) void tell(const char* format, ...) {
    if (!t->failure) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(t->failure, kMtpTransportFailureBytes, format, args);
    va_end(args);
  }

  uint32_t response_code() {
    ULONG code = 0;
    if (com_failed(results->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_RESPONSE_CODE, &code), "Failed to get MTP response code"))
      return 0;
    return code;
  }

  // Steps 1 to 7 of every transport: false ends it with 0x2002.
  bool start(const PROPERTYKEY& command, const uint32_t* params, uint32_t count, const uint64_t* total, const char* phase) {
    values = static_cast<IPortableDeviceValues*>(com_create_instance(CLSID_PortableDeviceValues, IPortableDeviceValues::iid()));
    auto* collection = static_cast<IPortableDevicePropVariantCollection*>(
        com_create_instance(CLSID_PortableDevicePropVariantCollection, IPortableDevicePropVariantCollection::iid()));
    if (!values || !collection) {
      if (collection) collection->Release();
      return false;
    }
    bool ok = true;
    for (uint32_t i = 0; ok && i < count; ++i) {
      PROPVARIANT p;
      p.vt = VT_UI4;
      p.ulVal = params[i];
      ok = !com_failed(collection->Add(&p), "Failed to add MTP command parameter");
    }
    ok = ok && set_command(command);
    ok = ok && !com_failed(values->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, code), "Failed to set MTP command code");
    if (ok && total)
      ok = !com_failed(values->SetUnsignedLargeIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, *total),
                       "Failed to set MTP transfer data size");
    ok = ok && !com_failed(values->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS, collection),
                           "Failed to set MTP command parameters");
    collection->Release();
    return ok && send(phase);
  }

  // The end command that every data transfer ends with; its response code.
  uint32_t end(const char16_t* context) {
    values->Clear();
    if (!set_command(WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER)) return k_general_error;
    if (com_failed(values->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, context), "Failed to set MTP command context"))
      return k_general_error;
    if (!send("End ")) return k_general_error;
    return response_code();
  }

  // One read or write command of a data phase: the context, the count and
  // the data, sent and checked.
  bool data_command(const PROPERTYKEY& command, LPCWSTR context, const PROPERTYKEY& count_key, uint64_t count, const char* count_text,
                    const uint8_t* data, uint64_t size, const char* phase) {
    values->Clear();
    return set_command(command) &&
           !com_failed(values->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, context), "Failed to set MTP command context") &&
           !com_failed(values->SetUnsignedIntegerValue(count_key, (ULONG)count), count_text) &&
           !com_failed(values->SetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, data, (DWORD)size), "Failed to set MTP transfer buffer") &&
           send(phase);
  }

  bool context(LPWSTR* out) {
    return !com_failed(results->GetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, out), "Failed to get MTP transfer context");
  }
};

wpdtransport_t* transport_of(void* user) {
  auto* t = static_cast<wpdtransport_t*>(user);
  return t && t->device ? t : nullptr;
}

// A transfer that broke off never reports success, whatever the end said.
uint32_t broken_result(uint32_t end_code) { return end_code == k_ok || end_code == 0 ? k_general_error : end_code; }

}  // namespace

uint32_t wpd_mtp_command(uint32_t extension, uint32_t code, const uint32_t* params, uint32_t count, void* user) {
  call_t c;
  c.t = transport_of(user);
  if (!c.t) return k_general_error;
  c.code = code;
  c.name = mtp_operation_name(extension, code);
  if (c.t->transaction_id) *c.t->transaction_id = 0;
  if (!c.start(WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITHOUT_DATA_PHASE, params, count, nullptr, "")) return k_general_error;
  // Which transaction it was, where the device says: the events that answer
  // it (a capture's CaptureComplete) carry the same id.
  ULONG id = 0;
  if (c.t->transaction_id && c.results->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSACTION_ID, &id) == S_OK)
    *c.t->transaction_id = id;
  return c.response_code();
}

uint32_t wpd_mtp_command_read(uint32_t extension, uint32_t code, const uint32_t* params, uint32_t count,
                              mtpbuffer_t* buffer, void* user) {
  call_t c;
  c.t = transport_of(user);
  if (!c.t || !buffer) return k_general_error;
  c.code = code;
  c.name = mtp_operation_name(extension, code);
  if (!c.start(WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ, params, count, nullptr, "Begin ")) return k_general_error;
  LPWSTR context = nullptr;
  if (!c.context(&context)) return k_general_error;

  bool broken = false;
  uint64_t received = 0;
  uint64_t total = 0;
  buffer->length = 0;
  if (com_failed(c.results->GetUnsignedLargeIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, &total),
                 "Failed to get MTP transfer data size")) {
    broken = true;
  } else {
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "MTP read transfer size: %llu bytes", (unsigned long long)total);
    if (total > CAMERA_DOWNLOAD_MAX_BYTES) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Refusing a data phase of %llu bytes from camera %s: more than the %llu a transfer may have",
                (unsigned long long)total, c.serial(), (unsigned long long)CAMERA_DOWNLOAD_MAX_BYTES);
      broken = true;
    } else if (total > 0 && !mtpbuffer_resize(buffer, total)) {
      broken = true;
    }
  }

  // A read command's data is copied into the command, out of its results
  // and into the buffer. Asked for in pieces of the driver's optimal
  // transfer size, those copies stay in the processor's cache and reuse
  // their blocks; one command for a whole photo makes three photo-sized
  // copies through memory, each in freshly mapped pages. A driver that
  // names no size is asked for all that remains.
  ULONG piece_limit = 0;
  if (FAILED(c.results->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPTIMAL_TRANSFER_BUFFER_SIZE, &piece_limit))) piece_limit = 0;

  int failures = 0;
  while (!broken && total > 0 && received < total) {
    uint64_t asked = total - received;
    if (piece_limit && asked > piece_limit) asked = piece_limit;
    if (!c.data_command(WPD_COMMAND_MTP_EXT_READ_DATA, context, WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_READ, asked,
                        "Failed to set MTP num bytes to read", buffer->data + received, asked, "Read ")) {
      broken = true;
      break;
    }
    ULONG read = 0;
    uint8_t* data = nullptr;
    DWORD size = 0;
    if (com_failed(c.results->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_READ, &read),
                   "Failed to get MTP num bytes read") ||
        com_failed(c.results->GetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &data, &size),
                   "Failed to get WPD transfer buffer results")) {
      CoTaskMemFree(data);
      broken = true;
      break;
    }
    if (read != (ULONG)asked) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "MTP transfer read size mismatch: %u (expected %u)", read, (ULONG)asked);
      ++failures;
    }
    if (size != read) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "WPD transfer data size mismatch: %u (expected %u)", size, read);
      ++failures;
    }
    if (!data || size == 0) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "WPD transfer data is invalid");
      CoTaskMemFree(data);
      broken = true;
      break;
    }
    // Only the bytes copied count, whatever the driver said it read.
    uint64_t copied = size < asked ? size : asked;
    std::memcpy(buffer->data + received, data, copied);
    CoTaskMemFree(data);
    received += copied;
    if (failures >= k_most_failures) {
      if (c.t->mismatch_reads) ++*c.t->mismatch_reads;
      c.link_failed();
      c.tell("transfer broken off after %d read failures", failures);
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Interrupted WPD transfer due to %d read failures: %s - %s", failures, c.serial(), c.name);
      broken = true;
      break;
    }
  }
  // A data phase that ended early keeps what arrived, and says it failed.
  if (broken) buffer->length = received;
  uint32_t end_code = c.end(context);
  CoTaskMemFree(context);
  return broken ? broken_result(end_code) : end_code;
}

uint32_t wpd_mtp_command_write(uint32_t extension, uint32_t code, const uint32_t* params, uint32_t count,
                               const mtpbuffer_t* buffer, void* user) {
  call_t c;
  c.t = transport_of(user);
  if (!c.t || !buffer) return k_general_error;
  c.code = code;
  c.name = mtp_operation_name(extension, code);
  uint64_t total = buffer->length;
  if (!c.start(WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_WRITE, params, count, &total, "Begin ")) return k_general_error;
  LPWSTR context = nullptr;
  if (!c.context(&context)) return k_general_error;

  bool broken = false;
  uint64_t sent = 0;
  int failures = 0;
  while (sent < total) {
    uint64_t remaining = total - sent;
    if (!c.data_command(WPD_COMMAND_MTP_EXT_WRITE_DATA, context, WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_WRITE, remaining,
                        "Failed to set MTP num bytes to write", buffer->data + sent, remaining, "Write ")) {
      broken = true;
      break;
    }
    ULONG written = 0;
    if (com_failed(c.results->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_WRITTEN, &written),
                   "Failed to get MTP num bytes written")) {
      broken = true;
      break;
    }
    if (written != (ULONG)remaining) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "MTP transfer write size mismatch: %u (expected %u)", written, (ULONG)remaining);
      ++failures;
    }
    if (failures >= k_most_failures) {
      if (c.t->mismatch_reads) ++*c.t->mismatch_reads;
      c.link_failed();
      c.tell("transfer broken off after %d write failures", failures);
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Interrupted WPD transfer due to %d write failures: %s - %s", failures, c.serial(), c.name);
      broken = true;
      break;
    }
    sent += written < remaining ? written : remaining;
  }
  uint32_t end_code = c.end(context);
  CoTaskMemFree(context);
  return broken ? broken_result(end_code) : end_code;
}

const char16_t* wpd_device_path(void* user) {
  auto* t = static_cast<wpdtransport_t*>(user);
  return t ? t->pnp_device_id : nullptr;
}

void wpd_mtp_device_create(mtpdevice_t* device, mtpmanager_t* manager, wpdtransport_t* t,
                           mtp_photo_added_fn photo_added, mtp_photo_downloaded_fn photo_downloaded) {
  t->serial = &device->device_info.serial_number;
  t->mismatch_reads = &device->mismatch_reads;
  t->link_failures = &device->fatal_failures;
  t->transaction_id = &device->last_transaction_id;
  t->failure = device->transport_failure;
  mtp_device_create(device, manager, wpd_mtp_command, wpd_mtp_command_read, wpd_mtp_command_write, wpd_device_path,
                    photo_added, photo_downloaded, t);
  // The camera is served on the camera thread: what waits in its queue (a
  // shot of every camera), and the thread's stop, go ahead of the camera's polls.
  device->request_waiting = threadShouldYield;
}

}  // namespace vekt
