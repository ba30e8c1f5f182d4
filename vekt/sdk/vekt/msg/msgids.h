/*
 * Keeps one macro list of ids and expands it wherever the ids are needed: into the enum here, and
 * into the table of names and types and the order check in msgids.cpp, so a new row reaches them
 * together. Data runs both ways through the lookups. On the way in from JSON, a key goes through
 * msgfield_find to an id, and msgfield_type then decides which JSON kinds and ranges are accepted.
 * On the way out, msgfield_name turns the id back into the key. No call has to come first, since
 * the table hashed by name is built on the first msgfield_find. Unknown doubles as the answer for
 * "no such name".
 */
#pragma once
// The one id space of msg_t messages and fields. The id alone fixes a
// value's type; ids whose type is Msg name messages, the others fields. The
// names are also the JSON keys of the external API, so they never change.

#include <cstdint>

#include "vekt/core/strview.h"

namespace vekt {

// Value types, in the order of their codes.
enum class msgdata_type_t : int32_t {
  // The codes index the table of type names in msgids.cpp, so 0 must stay the entry for "bool".
  // From JSON only true and false are taken; the number 1 is refused with a log line and not
  // converted.
  Bool = 0,        // 1 byte; 0 false, writers put 1 for true
  // A JSON number becomes an int32 only when it is whole and in range. 2.5 fails because its
  // integer part 2, turned back into a double, differs from 2.5; 2147483648 is whole but one above
  // INT32_MAX. Either way the field is left out and the rest of the message goes on.
  Int32 = 1,       // 4 bytes
  // The range check starts at 0, so -1 is refused instead of wrapping to 4294967295. On the way
  // out the value is widened to 64 bits for the JSON writer, which keeps 4294967295 from turning
  // negative.
  Uint32 = 2,      // 4 bytes
  // A builder aligns it to 8, but a framed message may start at any byte, so the address in memory
  // need not be a multiple of 8. The JSON check wants the number, as a double, strictly below
  // 2^63: that power is itself a double but does not fit an int64.
  Int64 = 3,       // 8 bytes
  // The two JSON directions have different ranges. Writing covers all 64 bits, while reading stops
  // at INT64_MAX because the reader holds integers in an int64. A value of 2^63 or more can
  // therefore be sent out as JSON but is refused when it comes back.
  Uint64 = 4,      // 8 bytes
  // Unlike the integers, a JSON number need not convert exactly: 0.1 is taken and rounded to the
  // nearest float. The range is tested while the value is still a double, since narrowing one
  // beyond the float range is undefined in C++; 1e39 is thus refused, not turned into infinity.
  Float = 5,       // 4 bytes, IEEE single
  // Its width is reported as 0, meaning the size varies and not that the value is empty, so code
  // that sizes values by width must treat it apart. Alignment is 1. A JSON number is never turned
  // into text for such a field; it is refused.
  String = 6,      // text and its NUL
  // The NULs are the only separators: "a" and "bc" take 2 + 3 = 5 bytes. A text holding a NUL of
  // its own could not be told from two texts. From JSON the list is taken whole or not at all: one
  // item that is not a string drops the entire field, including the items already collected.
  StringList = 7,  // texts one after another, each with its NUL
  // Aligned to 4 although it is plain bytes, unlike the text types, which get 1. It does not cross
  // JSON in either direction: the writer leaves the field out without a word, and the reader
  // refuses a member with such a name and logs it.
  Raw = 8,         // bytes as given
  // In JSON, nested messages with one id share an array placed where the first of them stands:
  // fields A, B, A come out as A with two objects, then B. Order between different ids is
  // therefore lost. Nesting beyond MSG_MAX_DEPTH makes the whole conversion fail. The reader
  // builds no nested messages; such a member is refused and the outer message continues.
  Msg = 9,         // a whole nested msg_t
  // Must stay the highest code, because msgdata_type_name uses it as the upper bound and names
  // everything outside 0 to 10 "invalid". A new type goes before it, with its name at the same
  // position in kTypeNames, its width and alignment in msgids.cpp, and a case in both JSON
  // directions.
  Invalid = 10,    // id 0, the unused ids and every id outside the table
};

// X(id, enumerator, name, type). Ids 67 and 151 are unused: they print as
// "Unknown" and carry no value.
#define VEKT_MSGFIELDS(X) \
  X(0, Unknown, "Unknown", Invalid)                                                   \
  X(1, ErrorMsg, "ErrorMsg", Msg)                                                     \
  X(2, Filename, "Filename", String)                                                  \
  X(3, FontClientMsg, "FontClientMsg", Msg)                                           \
  X(4, FontName, "FontName", String)                                                  \
  X(5, FontServerMsg, "FontServerMsg", Msg)                                           \
  X(6, FontSize, "FontSize", Int32)                                                   \
  X(7, FunctionPtr, "FunctionPtr", Raw)                                               \
  X(8, ImageServerMsg, "ImageServerMsg", Msg)                                         \
  X(9, ImageClientMsg, "ImageClientMsg", Msg)                                         \
  X(10, MemoryPtr, "MemoryPtr", Raw)                                                  \
  X(11, RequestType, "RequestType", Int32)                                            \
  X(12, Result, "Result", Bool)                                                       \
  X(13, TestBool, "TestBool", Bool)                                                   \
  X(14, TestChild, "TestChild", Msg)                                                  \
  X(15, TestInt32, "TestInt32", Int32)                                                \
  X(16, TestFloat, "TestFloat", Float)                                                \
  X(17, TestMsg, "TestMsg", Msg)                                                      \
  X(18, TestRaw, "TestRaw", Raw)                                                      \
  X(19, TestString, "TestString", String)                                             \
  X(20, NetworkDiscoveryMsg, "NetworkDiscoveryMsg", Msg)                              \
  X(21, NetworkPingMsg, "NetworkPingMsg", Msg)                                        \
  X(22, NetworkTimestamp, "NetworkTimestamp", Uint64)                                 \
  X(23, NetworkPort, "NetworkPort", Int32)                                            \
  X(24, NetworkAddress, "NetworkAddress", String)                                     \
  X(25, NetworkVersion, "NetworkVersion", String)                                     \
  X(26, TCLServerMsg, "TCLServerMsg", Msg)                                            \
  X(27, TCLClientMsg, "TCLClientMsg", Msg)                                            \
  X(28, TCLSession, "TCLSession", Int32)                                              \
  X(29, TCLStatus, "TCLStatus", Int32)                                                \
  X(30, TCLScript, "TCLScript", String)                                               \
  X(31, TCLArgv, "TCLArgv", String)                                                   \
  X(32, TCLResult, "TCLResult", String)                                               \
  X(33, SetOptionsMsg, "SetOptionsMsg", Msg)                                          \
  X(34, SetSequenceNumMsg, "SetSequenceNumMsg", Msg)                                  \
  X(35, SetBatchNumMsg, "SetBatchNumMsg", Msg)                                        \
  X(36, RenameCameraMsg, "RenameCameraMsg", Msg)                                      \
  X(37, RenameNodeMsg, "RenameNodeMsg", Msg)                                          \
  X(38, RenamePhotoMsg, "RenamePhotoMsg", Msg)                                        \
  X(39, DetectCamerasMsg, "DetectCamerasMsg", Msg)                                    \
  X(40, ConnectMsg, "ConnectMsg", Msg)                                                \
  X(41, DisconnectMsg, "DisconnectMsg", Msg)                                          \
  X(42, ShootMsg, "ShootMsg", Msg)                                                    \
  X(43, AutofocusMsg, "AutofocusMsg", Msg)                                            \
  X(44, IdentifyMsg, "IdentifyMsg", Msg)                                              \
  X(45, LiveviewFocusMsg, "LiveviewFocusMsg", Msg)                                    \
  X(46, LiveviewPositionMsg, "LiveviewPositionMsg", Msg)                              \
  X(47, EnableLiveviewMsg, "EnableLiveviewMsg", Msg)                                  \
  X(48, EnableLiveviewZoomMsg, "EnableLiveviewZoomMsg", Msg)                          \
  X(49, EnableLiveviewDOFMsg, "EnableLiveviewDOFMsg", Msg)                            \
  X(50, EnableLiveviewRecordMsg, "EnableLiveviewRecordMsg", Msg)                      \
  X(51, EnableVideoMsg, "EnableVideoMsg", Msg)                                        \
  X(52, SetPropertyMsg, "SetPropertyMsg", Msg)                                        \
  X(53, DownloadMsg, "DownloadMsg", Msg)                                              \
  X(54, ReshootMsg, "ReshootMsg", Msg)                                                \
  X(55, DeleteMsg, "DeleteMsg", Msg)                                                  \
  X(56, FormatAllMsg, "FormatAllMsg", Msg)                                            \
  X(57, SyncClocksMsg, "SyncClocksMsg", Msg)                                          \
  X(58, CheckClocksMsg, "CheckClocksMsg", Msg)                                        \
  X(59, CameraUpdatedMsg, "CameraUpdatedMsg", Msg)                                    \
  X(60, NodeUpdatedMsg, "NodeUpdatedMsg", Msg)                                        \
  X(61, PhotoUpdatedMsg, "PhotoUpdatedMsg", Msg)                                      \
  X(62, LiveviewUpdatedMsg, "LiveviewUpdatedMsg", Msg)                                \
  X(63, PropertyUpdatedMsg, "PropertyUpdatedMsg", Msg)                                \
  X(64, PropertyInfoMsg, "PropertyInfoMsg", Msg)                                      \
  X(65, SynchroniseMsg, "SynchroniseMsg", Msg)                                        \
  X(66, TransferPhotoMsg, "TransferPhotoMsg", Msg)                                    \
  X(67, Unused67, "Unknown", Invalid)                                                 \
  X(68, WeftSequenceNum, "WeftSequenceNum", Int32)                                    \
  X(69, WeftBatchNum, "WeftBatchNum", Int32)                                          \
  X(70, WeftFilenameExpression, "WeftFilenameExpression", String)                     \
  X(71, WeftFilenameValidation, "WeftFilenameValidation", String)                     \
  X(72, WeftUniqueTag, "WeftUniqueTag", String)                                       \
  X(73, WeftBarcode, "WeftBarcode", String)                                           \
  X(74, WeftDefaultStorage, "WeftDefaultStorage", String)                             \
  X(75, WeftDefaultFocusMode, "WeftDefaultFocusMode", String)                         \
  X(76, WeftGenerateFilename, "WeftGenerateFilename", Bool)                           \
  X(77, WeftAutoConnect, "WeftAutoConnect", Bool)                                     \
  X(78, WeftAutoSynchroniseTime, "WeftAutoSynchroniseTime", Bool)                     \
  X(79, WeftScanSequenceNum, "WeftScanSequenceNum", Bool)                             \
  X(80, WeftScanBatchNum, "WeftScanBatchNum", Bool)                                   \
  X(81, WeftLiveviewDatalimit, "WeftLiveviewDatalimit", Int32)                        \
  X(82, CameraSelection, "CameraSelection", String)                                   \
  X(83, CameraKey, "CameraKey", String)                                               \
  X(84, CameraKeys, "CameraKeys", StringList)                                         \
  X(85, CameraStatus, "CameraStatus", String)                                         \
  X(86, CameraName, "CameraName", String)                                             \
  X(87, CameraSerialNumber, "CameraSerialNumber", String)                             \
  X(88, CameraMake, "CameraMake", String)                                             \
  X(89, CameraModel, "CameraModel", String)                                           \
  X(90, CameraDateTimeOffset, "CameraDateTimeOffset", Int64)                          \
  X(91, CameraNumCards, "CameraNumCards", Int32)                                      \
  X(92, PhotoSelection, "PhotoSelection", String)                                     \
  X(93, PhotoKey, "PhotoKey", String)                                                 \
  X(94, PhotoKeys, "PhotoKeys", StringList)                                           \
  X(95, PhotoLocation, "PhotoLocation", String)                                       \
  X(96, PhotoFilename, "PhotoFilename", String)                                       \
  X(97, PhotoUUID, "PhotoUUID", String)                                               \
  X(98, PhotoOriginalName, "PhotoOriginalName", String)                               \
  X(99, PhotoComputedName, "PhotoComputedName", String)                               \
  X(100, PhotoDateCaptured, "PhotoDateCaptured", String)                              \
  X(101, PhotoFormat, "PhotoFormat", String)                                          \
  X(102, PhotoWidth, "PhotoWidth", Int32)                                             \
  X(103, PhotoHeight, "PhotoHeight", Int32)                                           \
  X(104, PhotoFilesize, "PhotoFilesize", Uint64)                                      \
  X(105, PhotoIsImage, "PhotoIsImage", Bool)                                          \
  X(106, PhotoSHA1, "PhotoSHA1", String)                                              \
  X(107, PhotoBarcode, "PhotoBarcode", String)                                        \
  X(108, PhotoIsScanned, "PhotoIsScanned", Bool)                                      \
  X(109, DateTime, "DateTime", Uint64)                                                \
  X(110, Enable, "Enable", Bool)                                                      \
  X(111, CameraPropertyType, "CameraPropertyType", String)                            \
  X(112, CameraPropertyValue, "CameraPropertyValue", String)                          \
  X(113, CameraPropertyRange, "CameraPropertyRange", StringList)                      \
  X(114, CameraPropertyIsWriteable, "CameraPropertyIsWriteable", Bool)                \
  X(115, CameraAutofocusIsSupported, "CameraAutofocusIsSupported", Bool)              \
  X(116, CameraIsFocused, "CameraIsFocused", Bool)                                    \
  X(117, CameraLiveviewIsSupported, "CameraLiveviewIsSupported", Bool)                \
  X(118, CameraLiveviewZoomIsSupported, "CameraLiveviewZoomIsSupported", Bool)        \
  X(119, CameraLiveviewDOFIsSupported, "CameraLiveviewDOFIsSupported", Bool)          \
  X(120, CameraLiveviewIsEnabled, "CameraLiveviewIsEnabled", Bool)                    \
  X(121, CameraLiveviewZoomIsEnabled, "CameraLiveviewZoomIsEnabled", Bool)            \
  X(122, CameraLiveviewDOFIsEnabled, "CameraLiveviewDOFIsEnabled", Bool)              \
  X(123, CameraLiveviewPositionX, "CameraLiveviewPositionX", Int32)                   \
  X(124, CameraLiveviewPositionY, "CameraLiveviewPositionY", Int32)                   \
  X(125, CameraLiveviewScaleX, "CameraLiveviewScaleX", Float)                         \
  X(126, CameraLiveviewScaleY, "CameraLiveviewScaleY", Float)                         \
  X(127, CameraLiveviewFocus, "CameraLiveviewFocus", String)                          \
  X(128, CameraLiveviewImage, "CameraLiveviewImage", Raw)                             \
  X(129, CameraVideoIsSupported, "CameraVideoIsSupported", Bool)                      \
  X(130, CameraVideoIsEnabled, "CameraVideoIsEnabled", Bool)                          \
  X(131, CameraBulbIsSupported, "CameraBulbIsSupported", Bool)                        \
  X(132, CameraBulbIsEnabled, "CameraBulbIsEnabled", Bool)                            \
  X(133, CameraMirrorLockupIsSupported, "CameraMirrorLockupIsSupported", Bool)        \
  X(134, CameraMirrorLockupIsEnabled, "CameraMirrorLockupIsEnabled", Bool)            \
  X(135, CameraPowersource, "CameraPowersource", String)                              \
  X(136, CameraBatterylevel, "CameraBatterylevel", Int32)                             \
  X(137, CameraNumPhotosTaken, "CameraNumPhotosTaken", Int32)                         \
  X(138, CameraNumPhotosFailed, "CameraNumPhotosFailed", Int32)                       \
  X(139, CameraNumDownloadsComplete, "CameraNumDownloadsComplete", Int32)             \
  X(140, CameraNumDownloadsFailed, "CameraNumDownloadsFailed", Int32)                 \
  X(141, CameraNumAutofocus, "CameraNumAutofocus", Int32)                             \
  X(142, NodeKey, "NodeKey", String)                                                  \
  X(143, NodeName, "NodeName", String)                                                \
  X(144, NodeVersion, "NodeVersion", String)                                          \
  X(145, NodeIsMaster, "NodeIsMaster", Bool)                                          \
  X(146, NodeIsPhotoConsumer, "NodeIsPhotoConsumer", Bool)                            \
  X(147, NodeIsLiveviewConsumer, "NodeIsLiveviewConsumer", Bool)                      \
  X(148, TransferData, "TransferData", Raw)                                           \
  X(149, TransferSize, "TransferSize", Uint32)                                        \
  X(150, TransferOffset, "TransferOffset", Uint32)                                    \
  X(151, Unused151, "Unknown", Invalid)                                               \
  X(152, LiveviewFPSMsg, "LiveviewFPSMsg", Msg)                                       \
  X(153, CameraLiveviewFPS, "CameraLiveviewFPS", Int32)                               \
  X(154, CameraLiveviewVideoFPS, "CameraLiveviewVideoFPS", Int32)                     \
  X(155, SetShutterButtonMsg, "SetShutterButtonMsg", Msg)                             \
  X(156, CameraShutterButton, "CameraShutterButton", String)                          \
  X(157, NetworkEndpoint, "NetworkEndpoint", String)                                  \
  X(158, NodeEndpoint, "NodeEndpoint", String)                                        \
  X(159, NodeEndpointMsg, "NodeEndpointMsg", Msg)                                     \
  X(160, RemoveNodeMsg, "RemoveNodeMsg", Msg)                                         \
  X(161, NodeSyncVersion, "NodeSyncVersion", Int32)                                   \
  X(162, NodeSyncLocal, "NodeSyncLocal", Bool)                                        \
  X(163, CameraLiveviewSensorWidth, "CameraLiveviewSensorWidth", Int32)               \
  X(164, CameraLiveviewSensorHeight, "CameraLiveviewSensorHeight", Int32)             \
  X(165, CameraLiveviewSensorRegionLeft, "CameraLiveviewSensorRegionLeft", Float)     \
  X(166, CameraLiveviewSensorRegionBottom, "CameraLiveviewSensorRegionBottom", Float) \
  X(167, CameraLiveviewSensorRegionRight, "CameraLiveviewSensorRegionRight", Float)   \
  X(168, CameraLiveviewSensorRegionTop, "CameraLiveviewSensorRegionTop", Float)       \
  X(169, SyncBatchNumMsg, "SyncBatchNumMsg", Msg)                                     \
  X(170, NodeTransferMode, "NodeTransferMode", String)                                \
  X(171, CameraDownloadRate, "CameraDownloadRate", Float)

// With int32_t as the underlying type, the enum can hold any 32-bit value, listed or not, so an id
// read from received bytes may match no enumerator. That is why the lookups test the range,
// negative values included, before they index the table.
enum class msgfield_t : int32_t {
// Uses only the id and the enumerator; text and type go to the table in msgids.cpp. The enumerator
// and the text are separate columns because enumerators must be unique while texts may repeat:
// Unused67 and Unused151 both print as "Unknown".
#define VEKT_MSGFIELD_ENUM(id, name, text, type) name = id,
  // The row for id 6 becomes "FontSize = 6,". Since each value is written out, the enum alone
  // would accept gaps or shuffled rows; the static_assert in msgids.cpp is what rejects them.
  VEKT_MSGFIELDS(VEKT_MSGFIELD_ENUM)
#undef VEKT_MSGFIELD_ENUM
};

// One past the highest id, and a literal, so it must grow with each appended row. Were it too
// large, the surplus table entries would be zero-filled and pass for Bool with an empty name; the
// static_assert in msgids.cpp stops the build instead. It also sizes the per-id flag arrays in
// msgjson.cpp. The hash by name needs twice as many slots as ids: 2 * 172 = 344 fits in 512, and
// past 256 ids kNameSlots has to double.
constexpr int32_t MSGFIELD_COUNT = 172;

// The table's type; Invalid for an id outside 0 to 171.
msgdata_type_t msgfield_type(msgfield_t id);
// The table's name; "Unknown" for an id outside 0 to 171.
strview_t msgfield_name(msgfield_t id);
// The first id whose name equals `name` exactly; Unknown when none does.
msgfield_t msgfield_find(strview_t name);

// Width of a fixed-width type (bool, numbers); 0 for the others.
uint32_t msgdata_type_width(msgdata_type_t type);
// Alignment a builder gives a value of this type inside a message.
uint32_t msgdata_type_alignment(msgdata_type_t type);
// "bool", "int32", ... "invalid"; used in log lines.
strview_t msgdata_type_name(msgdata_type_t type);

}  // namespace vekt
