/*
 * Turns numeric PTP codes and property values into static texts by binary search in one table,
 * which the .def file fills at compile time. The name functions pass their kind to lookup, which
 * tries the standard layer and then the layer of the caller's vendor extension. The two remaining
 * queries search the same table by layer themselves. The sorted copy is the only shared state: the
 * first query builds it and nothing changes it later, so no setup call is needed.
 */
#include "vekt/camera/mtp/ptpvocabulary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

namespace vekt {

namespace {

enum vocab_kind_t : uint8_t { KIND_OPERATION, KIND_EVENT, KIND_FORMAT, KIND_PROPERTY, KIND_RESPONSE, KIND_VALUE };
// The vendor numbers must equal those of ptp_extension_t, because mtp_property_owner returns the
// layer itself as its result.
enum vocab_layer_t : uint8_t { LAYER_STD = 0, LAYER_CANON = 1, LAYER_NIKON = 2 };

struct vocab_entry_t {
  uint8_t kind;
  uint8_t layer;
  uint32_t code;   // the code, or the property of a value
  uint32_t value;  // values only
  const char* text;
};

constexpr vocab_entry_t kEntries[] = {
#define PTP_NAME(kind, layer, code, text) {KIND_##kind, LAYER_##layer, code, 0, text},
#define PTP_VALUE(layer, property, value, text) {KIND_VALUE, LAYER_##layer, property, value, text},
#include "vekt/camera/mtp/ptpvocabulary.def"
#undef PTP_NAME
#undef PTP_VALUE
};

constexpr size_t kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);

// The value comes last, so all values of one property lie side by side; mtp_value_name_used relies
// on that.
auto key_of(const vocab_entry_t& e) { return std::make_tuple(e.kind, e.layer, e.code, e.value); }

// The list in key order, built once; a stable sort keeps the first of
// equal keys first, so a repeated key gives the entry listed first.
const std::array<vocab_entry_t, kEntryCount>& sorted_entries() {
  static const std::array<vocab_entry_t, kEntryCount> sorted = [] {
    std::array<vocab_entry_t, kEntryCount> a;
    std::copy(std::begin(kEntries), std::end(kEntries), a.begin());
    std::stable_sort(a.begin(), a.end(),
                     [](const vocab_entry_t& x, const vocab_entry_t& y) { return key_of(x) < key_of(y); });
    return a;
  }();
  return sorted;
}

const char* find(uint8_t kind, uint8_t layer, uint32_t code, uint32_t value) {
  const auto& entries = sorted_entries();
  vocab_entry_t wanted{kind, layer, code, value, nullptr};
  auto it = std::lower_bound(entries.begin(), entries.end(), wanted,
                             [](const vocab_entry_t& x, const vocab_entry_t& y) { return key_of(x) < key_of(y); });
  // lower_bound stops at the first key not below the wanted one: with codes 5 and 9 stored, a
  // search for 7 lands on 9, and the key comparison rejects it.
  if (it == entries.end() || key_of(*it) != key_of(wanted)) return nullptr;
  return it->text;
}

// The vendor layer an extension sees besides the standard one; none for
// the standard extension and any unknown one.
bool vendor_layer(uint32_t extension, uint8_t* layer) {
  // When this returns false, `layer` stays unset, so callers must test the result before reading
  // it.
  if (extension == PTP_EXTENSION_CANON) *layer = LAYER_CANON;
  else if (extension == PTP_EXTENSION_NIKON) *layer = LAYER_NIKON;
  else return false;
  return true;
}

const char* lookup(uint8_t kind, uint32_t extension, uint32_t code, uint32_t value = 0) {
  // A standard entry hides a vendor entry with the same kind, code and value.
  if (const char* text = find(kind, LAYER_STD, code, value)) return text;
  uint8_t layer;
  if (vendor_layer(extension, &layer))
    if (const char* text = find(kind, layer, code, value)) return text;
  return "unknown";
}

}  // namespace

const char* mtp_operation_name(uint32_t extension, uint32_t code) { return lookup(KIND_OPERATION, extension, code); }
const char* mtp_event_name(uint32_t extension, uint32_t code) { return lookup(KIND_EVENT, extension, code); }
const char* mtp_format_name(uint32_t extension, uint32_t code) { return lookup(KIND_FORMAT, extension, code); }
const char* mtp_property_name(uint32_t extension, uint32_t code) { return lookup(KIND_PROPERTY, extension, code); }
const char* mtp_response_name(uint32_t extension, uint32_t code) { return lookup(KIND_RESPONSE, extension, code); }

const char* mtp_value_name(uint32_t extension, uint32_t property, uint32_t value) {
  return lookup(KIND_VALUE, extension, property, value);
}

bool mtp_value_name_used(uint32_t extension, uint32_t property, const char* text) {
  const auto& entries = sorted_entries();
  auto used_in = [&](uint8_t layer) {
    // Leaves the value out, so equal_range spans every value of the property; this works because
    // the compared fields are the leading part of the sort key.
    auto before = [](const vocab_entry_t& x, const vocab_entry_t& y) {
      return std::make_tuple(x.kind, x.layer, x.code) < std::make_tuple(y.kind, y.layer, y.code);
    };
    vocab_entry_t wanted{KIND_VALUE, layer, property, 0, nullptr};
    auto range = std::equal_range(entries.begin(), entries.end(), wanted, before);
    return std::any_of(range.first, range.second,
                       [&](const vocab_entry_t& e) { return std::strcmp(e.text, text) == 0; });
  };
  uint8_t layer;
  return used_in(LAYER_STD) || (vendor_layer(extension, &layer) && used_in(layer));
}

uint32_t mtp_property_owner(uint32_t extension, uint32_t code) {
  uint8_t layer;
  if (!vendor_layer(extension, &layer)) return 0;
  // Searches the vendor layer alone, so a code listed only as standard gives 0 even under a vendor
  // extension.
  return find(KIND_PROPERTY, layer, code, 0) ? layer : 0;
}

}  // namespace vekt
