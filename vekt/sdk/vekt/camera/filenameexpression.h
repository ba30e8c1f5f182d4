#pragma once
// Photo file names. An expression is ordinary text with tags in square
// brackets ("ORB_[S]", "[A]_Camera[N]_Photo[S4]", "[D-]/[T:]") that stand for
// the node, the camera, the numbers and the clock. Every text inserted by a
// tag comes from outside (cameras, barcodes, other nodes), so it is cleaned
// of path separators, ".." and control characters; only the expression's own
// '/' makes sub-folders of the photo folder. The expression's own text loses
// its control characters too.
//
// Tags: [L], [Lw], [Ls], [Lsw] with L the letter, w a decimal width (clamped
// to 0..32) and s a one-character separator (used by D and T only).
//   A a  node (application) name    "%-*s"     B b  batch number   "%0*d"
//   C c  camera name                "%-*s"     D d  date yyyy s mm s dd
//   E    extension, no dots, upper  e  extension, no dots, lower
//   M m  milliseconds "%03d"        N n  camera number              "%0*d"
//   O o  base of the original name  "%-*s"     S s  sequence number "%0*d"
//   T t  time hh s mm s ss          U u  unique tag                 "%-*s"
//   Z z  barcode                    "%-*s"
// Anything else, and a bracket that does not close, is copied as text.

#include <cstdint>

#include "vekt/core/path.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

// The name for a new photo, at the current local time: the expression
// walked, then the extension (with its dot) appended, then every blank and
// ':' turned into '_'. A folder component that tags leave empty or made of
// dots alone is dropped with its separator ("[Z]/x" with no barcode is
// "x", never "/x"; camera "." and barcode "." in "[C][Z]/x" never make
// ".."); the expression's own components stay as written. False only when
// the result could not be allocated.
bool filename_expression_expand(string_t* result, strview_t expression, strview_t application, strview_t unique,
                                strview_t barcode, strview_t camera, strview_t original, strview_t extension,
                                int32_t camera_number, int32_t sequence, int32_t batch);

// Joins `name` (relative, may hold sub-folders) onto the photo folder, with
// its extension replaced by `extension` when that is not empty. With
// `make_unique`, a name already held by a file or a folder gets "_1", "_2",
// ... after its base name until it is free. On return `name` is the chosen
// name relative to the folder and `path` (an initialised record, whose old
// contents are freed) the full path.
// This only picks a name that is free now: the save must still create the
// file exclusively. False (logged, name and path left as they were) when the
// folder is empty or the name would lie outside the folder.
bool filename_join_unique(strview_t folder, strview_t extension, bool make_unique, string_t* name, filename_t* path);

// The base name of a path: no folder ('/' or '\\'), no extension; empty for
// an empty path. Read from the text alone, never from the file system.
void filename_get_base(string_t* result, strview_t path);

// True when `path`, once normalised (".." folded, existing links resolved),
// lies strictly inside `folder`, also normalised. The photo pipeline refuses
// any name for which this is false.
bool filename_is_under(strview_t folder, strview_t path);

// SHA-1 of a photo file as 40 lower-case hex digits, read in chunks; false
// (and logged) for a missing, empty or unreadable file.
bool photo_compute_sha1_file(string_t* result, strview_t photo, strview_t path);

// SHA-1 of photo bytes held in memory.
bool photo_compute_sha1_data(string_t* result, strview_t photo, const void* bytes, uint64_t length);

// Logs a photo's digest made elsewhere (as a streamed one), or that none
// could be made; false when `result` is empty.
bool photo_report_sha1(string_t* result, strview_t photo);

// Appends outside text (a camera, owner or node name, a barcode) so that it
// cannot climb out of a folder or make sub-folders: separators and control
// characters (string_control_length) are dropped, then every run of two or
// more dots. The rule of every text a tag inserts.
bool filename_append_clean(string_t* out, strview_t text);

}  // namespace vekt
