/*
 * Builds, reads and prints camera-layer messages held in one contiguous block. The adders go
 * through addArray, which reserves a whole record with grow and links it from the previous record
 * by its offset from the message start. Since links are offsets and not pointers, the block can
 * move when it grows without any link being patched. A builder is used in the order begin, adders,
 * finish; finish writes the total size that the readers need before they can walk the fields.
 */
#include "vekt/msg/message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/msg/messagelocation.h"

namespace vekt {

namespace {

constexpr uint32_t kHeaderBytes = sizeof(MessageHeader);
constexpr uint32_t kFieldBytes = sizeof(MessageField);
constexpr int kMaxIndent = 16;
constexpr uint64_t kStringfBytes = 2048;

// Rounds up to a multiple of 16: 0 stays 0, 4 gives 16, 16 stays 16 and 17 gives 32.
uint64_t round16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

const MessageField* field_at(const MessageHeader* header, uint32_t offset) {
  return reinterpret_cast<const MessageField*>(reinterpret_cast<const uint8_t*>(header) + offset);
}

uint64_t offset_of(const MessageHeader* header, const MessageField* field) {
  return (uint64_t)(reinterpret_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(header));
}

// The record after `field`, or null at the end of the chain. A link that
// does not move forward inside the message, or that is not on the 16-byte
// boundary every record starts on, also ends the walk: a damaged chain
// never makes the walk read a record at a misaligned address.
const MessageField* field_next(const MessageHeader* header, const MessageField* field) {
  uint64_t offset = offset_of(header, field);
  uint32_t next = field->next;
  // Offsets must strictly increase, which is what bounds the walk. The sum is made in 64 bits so
  // that a link near the 32-bit limit cannot wrap to a small number and pass. Only the next
  // record's header is checked here, not its payload.
  if (next == 0 || next <= offset || next % kFieldBytes != 0 || (uint64_t)next + kFieldBytes > header->numBytes)
    return nullptr;
  return field_at(header, next);
}

// The record header lies inside the message, after its header.
bool record_inside(const MessageHeader* header, const MessageField* field) {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(header);
  const uint8_t* at = reinterpret_cast<const uint8_t*>(field);
  // The address comparison must come before offset_of, whose result is unsigned. A field 16 bytes
  // before the message would otherwise give an offset that wraps to 0 once 16 is added, and would
  // pass.
  return header && field && at >= start + kHeaderBytes && offset_of(header, field) + kFieldBytes <= header->numBytes;
}

// Payload bytes that lie inside the record: before the next record, and
// before the end of the message. 0 for a record that is not inside it.
uint64_t record_room(const MessageHeader* header, const MessageField* field) {
  if (!record_inside(header, field)) return 0;
  uint64_t offset = offset_of(header, field);
  uint64_t end = header->numBytes;
  if (field->next > offset && field->next < end) end = field->next;
  uint64_t room = end - offset - kFieldBytes;
  return field->payloadBytes() < room ? field->payloadBytes() : room;
}

const MessageField* field_first(const MessageHeader* header) {
  // A message with one field takes at least 32 bytes. A header alone has none, and neither has a
  // message begun but not finished, whose size word is still 0.
  if (!header || header->numBytes < kHeaderBytes + kFieldBytes) return nullptr;
  return field_at(header, kHeaderBytes);
}

// Cuts `length` back so that it does not end inside a UTF-8 sequence.
uint64_t utf8_whole_prefix(const char* text, uint64_t length) {
  uint64_t start = length;
  while (start > 0 && ((uint8_t)text[start - 1] & 0xC0) == 0x80) --start;
  // Empty text, or text made only of continuation bytes, has no lead byte to judge by and keeps
  // its length.
  if (start == 0) return length;
  uint8_t lead = (uint8_t)text[start - 1];
  // A byte that is no valid lead counts as a sequence of one, so malformed text is not cut
  // further.
  uint64_t need = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
  // With length 2047 and the last two bytes E2 82, the lead is at 2045 and needs 3 bytes but has
  // 2, so the result is 2045.
  return (length - (start - 1) < need) ? start - 1 : length;
}

}  // namespace

const char* message_type_name(uint16_t type) {
  switch (type) {
    case (uint16_t)MessageType::Request: return "Request";
    case (uint16_t)MessageType::Response: return "Response";
    case (uint16_t)MessageType::Event: return "Event";
    default: return "Unknown";
  }
}

// ---- reading

bool Message::findField(int32_t key, const MessageField** field) const {
  for (const MessageField* f = field_first(header); f; f = field_next(header, f)) {
    if (f->id == key) {
      // A caller may pass null to ask only whether the key is present.
      if (field) *field = f;
      return true;
    }
  }
  return false;
}

bool Message::getRecord(int32_t key, void* destination, uint32_t size) const {
  const MessageField* f = nullptr;
  if (!findField(key, &f)) return false;
  // Type and element size must both match, so a 4-byte Int record is refused even when size is 4.
  // With several elements, only the first is copied.
  if (f->type != (uint16_t)MessageFieldType::Data || f->elementSize != size || f->count < 1) return false;
  if (record_room(header, f) < size) return false;
  std::memcpy(destination, f->payload(), size);
  return true;
}

void Message::print(string_t* text, int indent) const {
  if (indent > kMaxIndent) indent = kMaxIndent;
  // A negative indent would turn into a huge size in the memset below.
  if (indent < 0) indent = 0;
  char blanks[kMaxIndent + 1];
  std::memset(blanks, ' ', (size_t)indent);
  blanks[indent] = 0;
  // Cleared before the null check, so a null message leaves empty text and not the previous
  // contents.
  string_clear(text);
  if (!header) return;
  const MessageHeader& h = *header;
  string_append_format(text, "%snumBytes:    %d", blanks, (int)h.numBytes);
  string_append_format(text, "\n%srefNum:      %d", blanks, (int)h.refNum);
  strview_t src = getLocationName(h.srcId);
  strview_t dst = getLocationName(h.dstId);
  string_append_format(text, "\n%ssrcId:       %d - %.*s", blanks, (int)h.srcId, (int)src.length, src.text);
  string_append_format(text, "\n%sdstId:       %d - %.*s", blanks, (int)h.dstId, (int)dst.length, dst.text);
  string_append_format(text, "\n%smessageType: %s", blanks, message_type_name(h.messageType));
  string_append_format(text, "\n%sflags:       0x%x", blanks, (unsigned)h.flags);
  for (const MessageField* f = field_first(header); f; f = field_next(header, f)) printField(text, f, indent);
}

void Message::printField(string_t* text, const MessageField* field, int indent) const {
  if (indent > kMaxIndent) indent = kMaxIndent;
  if (indent < 0) indent = 0;
  char blanks[kMaxIndent + 1];
  std::memset(blanks, ' ', (size_t)indent);
  blanks[indent] = 0;
  // Printing runs for trace logging and for every unhandled request, on
  // whatever arrived: every read stays inside the record.
  if (!record_inside(header, field)) return;
  const uint64_t room = record_room(header, field);
  const int id = (int)field->id;
  switch (field->type) {
    case (uint16_t)MessageFieldType::Int:
    case (uint16_t)MessageFieldType::Bool:
    case (uint16_t)MessageFieldType::Float: {
      if (room < 4) {
        string_append_format(text, "\n%s%d: (no value)", blanks, id);
        break;
      }
      int32_t value = 0;
      std::memcpy(&value, field->payload(), 4);
      if (field->type == (uint16_t)MessageFieldType::Int) {
        string_append_format(text, "\n%s%d: %d", blanks, id, (int)value);
      } else if (field->type == (uint16_t)MessageFieldType::Bool) {
        // Any nonzero word prints as true, although addBool writes only 0 or 1.
        string_append_format(text, "\n%s%d: %s", blanks, id, value ? "true" : "false");
      } else {
        float f = 0;
        std::memcpy(&f, &value, 4);
        char digits[64];
        string_fixed(digits, sizeof digits, f, 6);
        string_append_format(text, "\n%s%d: %s", blanks, id, digits);
      }
      break;
    }
    case (uint16_t)MessageFieldType::String: {
      // Up to its NUL, which a well-formed string has as its last element.
      const char* s = static_cast<const char*>(field->payload());
      // The cap at INT32_MAX is there because the %.*s precision is an int. A string added as
      // "abc" has 4 payload bytes and gives length 3 here.
      uint64_t length = strnlen(s, (size_t)(room < INT32_MAX ? room : INT32_MAX));
      string_append_format(text, "\n%s%d: %.*s", blanks, id, (int)length, s);
      break;
    }
    case (uint16_t)MessageFieldType::Data:
      // Prints the size the record declares, without reading the payload.
      string_append_format(text, "\n%s%d: %llu bytes data", blanks, id, (unsigned long long)field->payloadBytes());
      break;
    default:
      break;
  }
}

// ---- building

bool MessageBuilder::allocate(uint32_t size) {
  free();
  void* block = heap_alloc(size, 16, VEKT_HEAP_TAG);
  if (!block) return false;
  std::memset(block, 0, size);
  buffer = static_cast<uint8_t*>(block);
  capacity = size;
  return true;
}

void MessageBuilder::free() {
  heap_free(buffer, VEKT_HEAP_TAG);
  // Clearing the pointer keeps a later allocate or the destructor from releasing the same block
  // again.
  buffer = nullptr;
  capacity = 0;
  numBytes = 0;
  lastField = 0;
}

bool MessageBuilder::begin() {
  // The buffer and its capacity are kept for reuse, so a message finished earlier in this builder
  // is overwritten.
  numBytes = 0;
  lastField = 0;
  void* header = nullptr;
  if (!grow(kHeaderBytes, &header)) return false;
  // grow does not clear what it reserves, and a reused buffer still holds the previous header
  // here.
  std::memset(header, 0, kHeaderBytes);
  return true;
}

bool MessageBuilder::grow(uint32_t n, void** bytes) {
  // numBytes never exceeds capacity, so this subtraction cannot wrap, whereas numBytes + n could.
  if (capacity - numBytes >= n) {
    *bytes = buffer + numBytes;
    numBytes += n;
    return true;
  }
  // The header's size word is 32 bits: a message can never pass 4 GiB.
  uint64_t needed = (uint64_t)numBytes + n;
  // From an empty builder, begin gives 0 + 16 = 16 bytes, a first addInt (a 32-byte record) gives
  // 32 + 2 x 16 = 64, and a second, finding 16 bytes left, gives 32 + 2 x 64 = 160.
  uint64_t size = (uint64_t)n + 2 * (uint64_t)capacity;
  if (needed > UINT32_MAX) {
    heap_report_failure(needed);
    return false;
  }
  // The clamped size is still enough, because needed was checked against the same limit above.
  if (size > UINT32_MAX) size = UINT32_MAX;
  void* block = heap_alloc(size, 16, VEKT_HEAP_TAG);
  if (!block) return false;
  std::memset(block, 0, size);
  if (numBytes) std::memcpy(block, buffer, numBytes);
  // The old block goes only after the copy, so a failed allocation leaves the message intact.
  // Field addresses handed out earlier are dead from here on.
  heap_free(buffer, VEKT_HEAP_TAG);
  buffer = static_cast<uint8_t*>(block);
  capacity = (uint32_t)size;
  *bytes = buffer + numBytes;
  numBytes += n;
  return true;
}

// Needs begin first: in an empty builder the first record would otherwise land at offset 0, where
// the header belongs.
bool MessageBuilder::addArray(int32_t key, MessageFieldType type, uint16_t elementSize, uint32_t count,
                              void** payload) {
  uint64_t bytes = (uint64_t)elementSize * count;
  uint64_t record = kFieldBytes + round16(bytes);
  if (record > UINT32_MAX) {
    heap_report_failure(record);
    return false;
  }
  // Taken before grow advances numBytes; this is where the new record will start.
  uint32_t offset = numBytes;
  void* place = nullptr;
  if (!grow((uint32_t)record, &place)) return false;
  MessageField* f = static_cast<MessageField*>(place);
  f->id = key;
  f->type = (uint16_t)type;
  f->elementSize = elementSize;
  f->count = count;
  f->next = 0;
  // Padding is unspecified, but zero keeps copies of a message identical.
  std::memset(static_cast<uint8_t*>(f->payload()) + bytes, 0, (size_t)(round16(bytes) - bytes));
  // The previous record is located from buffer again because grow may have moved it. Two addInt
  // calls after begin put records at 16 and 48, and the first gets next = 48. Zero can mean "no
  // record yet" because offset 0 is the header; the first record needs no link, as field_first
  // looks right after the header.
  if (lastField) reinterpret_cast<MessageField*>(buffer + lastField)->next = offset;
  lastField = offset;
  if (payload) *payload = f->payload();
  return true;
}

namespace {

// The source must not lie in this builder's own buffer, since addArray may free that buffer before
// the copy is made.
bool add_value(MessageBuilder* b, int32_t key, MessageFieldType type, uint16_t elementSize, uint32_t count,
               const void* bytes) {
  void* payload = nullptr;
  if (!b->addArray(key, type, elementSize, count, &payload)) return false;
  uint64_t size = (uint64_t)elementSize * count;
  // With size 0 the source is not touched, so addData with length 0 still adds a record, with an
  // empty payload.
  if (size != 0) std::memcpy(payload, bytes, (size_t)size);
  return true;
}

}  // namespace

bool MessageBuilder::addInt(int32_t key, int32_t value) {
  return add_value(this, key, MessageFieldType::Int, 4, 1, &value);
}

bool MessageBuilder::addBool(int32_t key, bool value) {
  // Widened to four bytes, the size printField reads for a Bool.
  int32_t word = value ? 1 : 0;
  return add_value(this, key, MessageFieldType::Bool, 4, 1, &word);
}

bool MessageBuilder::addFloat(int32_t key, float value) {
  return add_value(this, key, MessageFieldType::Float, 4, 1, &value);
}

bool MessageBuilder::addString(int32_t key, const char* text) {
  if (!text) text = "";
  uint64_t length = std::strlen(text);
  // The limit itself is refused because the NUL adds one to the 32-bit count below.
  if (length >= UINT32_MAX) {
    heap_report_failure(length);
    return false;
  }
  return add_value(this, key, MessageFieldType::String, 1, (uint32_t)length + 1, text);
}

bool MessageBuilder::addStringf(int32_t key, const char* format, ...) {
  char scratch[kStringfBytes];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  // A formatting error still adds a field, holding an empty string.
  if (written < 0) {
    scratch[0] = 0;
  } else if ((uint64_t)written >= sizeof scratch) {
    scratch[utf8_whole_prefix(scratch, sizeof scratch - 1)] = 0;
  }
  return addString(key, scratch);
}

bool MessageBuilder::addData(int32_t key, const void* bytes, uint32_t length) {
  return add_value(this, key, MessageFieldType::Data, 1, length, bytes);
}

bool MessageBuilder::addPhotoIndex(int32_t key, int32_t index) {
  // Stored as Data and not Int, so it is read back with getRecord into a 32-bit integer.
  return add_value(this, key, MessageFieldType::Data, 4, 1, &index);
}

bool MessageBuilder::addRecord(int32_t key, const void* record, uint16_t size) {
  // One element of exactly this size is what getRecord requires when it reads the record back.
  return add_value(this, key, MessageFieldType::Data, size, 1, record);
}

Message MessageBuilder::finish() {
  Message m;
  if (!buffer || numBytes < kHeaderBytes) return m;
  m.header = reinterpret_cast<MessageHeader*>(buffer);
  // The size is written only here, so fields added later stay unseen until finish is called again.
  // The handle points into the builder's buffer and does not survive its growth or release.
  m.header->numBytes = numBytes;
  return m;
}

}  // namespace vekt
