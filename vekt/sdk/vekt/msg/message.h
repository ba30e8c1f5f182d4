#pragma once
// Camera-layer message: one contiguous block, a 16-byte header followed by a
// chain of typed field records, each starting on a 16-byte boundary. The
// block never leaves the process, so numbers are in native order and no
// marker or version is carried. Field keys belong to the camera layer.

#include <cstdint>
#include <type_traits>

#include "vekt/core/string.h"

namespace vekt {

// Address of a processor or a broadcast name; see messagelocation.h.
using LocationId = uint16_t;

enum class MessageType : uint16_t { Unknown = 0, Request = 1, Response = 2, Event = 3 };

enum class MessageFieldType : uint16_t { Int = 0, Bool = 1, Float = 2, String = 3, Data = 4 };

// Offset 0 of every message block.
struct MessageHeader {
  uint32_t numBytes;     // the whole message, header included
  uint32_t refNum;       // a request's number, copied into its response
  LocationId srcId;      // sending processor
  LocationId dstId;      // destination; 0 is "BROADCAST"
  uint16_t messageType;  // a MessageType
  uint16_t flags;        // no bits are defined; only printed
};
static_assert(sizeof(MessageHeader) == 16, "message header layout");

// Header of one field record; the payload follows it and is padded to 16.
struct MessageField {
  int32_t id;            // the field's key; the first of equal keys wins
  uint16_t type;         // a MessageFieldType
  uint16_t elementSize;  // bytes per element
  uint32_t count;        // elements
  uint32_t next;         // offset of the next record from the message start; 0 ends the chain

  const void* payload() const { return this + 1; }
  void* payload() { return this + 1; }
  uint64_t payloadBytes() const { return (uint64_t)elementSize * count; }
};
static_assert(sizeof(MessageField) == 16, "message field layout");

const char* message_type_name(uint16_t type);

// A handle on a message block; it never owns the block. A message being
// built lives in its queue's builder, a received one in the channel it came
// through, until its handlers return.
struct Message {
  MessageHeader* header = nullptr;

  bool isNull() const { return header == nullptr; }

  // The first record with `key`. The walk also ends at a link that does not
  // point forward inside the message or is not a multiple of 16, so a
  // damaged chain can neither loop nor reach a misaligned record.
  bool findField(int32_t key, const MessageField** field) const;

  // Copies a fixed-size record out of a data field whose element size is
  // exactly `size`; the destination is untouched otherwise. The typed
  // readers of the camera records are thin wrappers over this one.
  bool getRecord(int32_t key, void* destination, uint32_t size) const;
  template <typename T>
  bool getRecord(int32_t key, T* destination) const {
    static_assert(std::is_trivially_copyable<T>::value, "records travel bitwise");
    return getRecord(key, destination, (uint32_t)sizeof(T));
  }

  // Replaces `text` with the readable form: six header lines, then one line
  // per field. The indent is that many blanks, at most 16.
  void print(string_t* text, int indent) const;
  // Appends the line of one field record; unknown types add nothing, and
  // nor does a record outside this message. Every read stays inside the
  // record (up to the next record and the end of the message): a string
  // prints up to its NUL or the record's end, an int, bool or float record
  // too short for its value prints "(no value)".
  void printField(string_t* text, const MessageField* field, int indent) const;
};

// Builds one message at a time at offset 0 of its own buffer. Every queue
// owns one; its processors build their outgoing messages in it one after the
// other, so a message is sent or abandoned before the next is begun. Field
// addresses handed out stay valid only until the next field is added.
struct MessageBuilder {
  uint32_t numBytes = 0;      // bytes used so far
  uint32_t lastField = 0;     // offset of the last record added; 0 while there is none
  uint32_t capacity = 0;      // size of the buffer
  uint8_t* buffer = nullptr;  // owned, 16-byte aligned

  MessageBuilder() = default;
  MessageBuilder(const MessageBuilder&) = delete;
  MessageBuilder& operator=(const MessageBuilder&) = delete;
  ~MessageBuilder() { free(); }

  // A zeroed buffer of `size` bytes in place of the old one; false (logged)
  // and an empty builder when it cannot be had.
  bool allocate(uint32_t size);
  void free();

  // Starts a message: a zeroed 16-byte header and no fields.
  bool begin();
  // Reserves n bytes at the end; when they do not fit, the buffer becomes
  // n + 2 x capacity bytes with the message so far kept byte for byte. The
  // reserved bytes are not cleared. False, builder unchanged, on failure.
  bool grow(uint32_t n, void** bytes);

  bool addInt(int32_t key, int32_t value);
  bool addBool(int32_t key, bool value);
  bool addFloat(int32_t key, float value);
  bool addString(int32_t key, const char* text);
  // Formats into 2048 bytes; longer text is cut to 2047 bytes, backed off to
  // the last whole UTF-8 character.
  bool addStringf(int32_t key, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Raw bytes: element size 1, count = length.
  bool addData(int32_t key, const void* bytes, uint32_t length);
  // A record whose payload the caller fills (count x element size bytes)
  // through `payload` before adding the next field.
  bool addArray(int32_t key, MessageFieldType type, uint16_t elementSize, uint32_t count, void** payload);
  // A 32-bit index as a one-element data field of size 4.
  bool addPhotoIndex(int32_t key, int32_t index);

  // One fixed-size record as a data field of one element of its size. Only
  // plain values may travel: texts inside records are string ids, which stay
  // readable for the whole process because the dictionary never frees a
  // text, and that is what makes a copied record safe on another thread.
  // The typed adders of the camera records are thin wrappers over this one.
  bool addRecord(int32_t key, const void* record, uint16_t size);
  template <typename T>
  bool addRecord(int32_t key, const T& record) {
    static_assert(std::is_trivially_copyable<T>::value, "records travel bitwise");
    static_assert(sizeof(T) <= UINT16_MAX, "element size is 16 bits");
    return addRecord(key, &record, (uint16_t)sizeof(T));
  }
  // The 16-byte camera key {int32 number, 4 bytes padding, int64 list index}.
  template <typename CameraKey>
  bool addCameraKey(int32_t key, const CameraKey& cameraKey) {
    static_assert(sizeof(CameraKey) == 16, "a camera key is 16 bytes");
    return addRecord(key, cameraKey);
  }

  // Writes numBytes into the header and returns the message; its addresses
  // and kind are still 0 for the sender to stamp.
  Message finish();
};

}  // namespace vekt
