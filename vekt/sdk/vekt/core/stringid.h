#pragma once
// Interned, reference-counted text. Equal texts interned through the one
// process-wide dictionary share one text pointer, so ids compare and hash by
// address. The dictionary never frees a text block: an id's text stays
// readable for the whole process, which is what lets ids travel in messages.

#include "vekt/core/strview.h"

namespace vekt {

// Same two words as a view. The signed 32-bit count sits just before the
// text; the empty id is the empty view and is never counted.
struct stringid_t : strview_t {};

void stringid_open();
void stringid_close();

// Sets `id` to the interned id of the view's text with one reference for the
// caller; the previous value of `id` is released exactly once. On a closed
// dictionary or an allocation failure `id` becomes the empty id.
void stringid_create(stringid_t* id, strview_t text);
// Sets `id` to the id of the text with one reference for the caller when the
// text is interned already, else to the empty id, and says which; it never
// interns. For lookups by text from outside (other nodes), whose unknown
// names would otherwise stay in the dictionary for the life of the process.
bool stringid_find(stringid_t* id, strview_t text);
void stringid_assign(stringid_t* destination, stringid_t source);
// Drops one reference; the id's words are left as they are.
void stringid_release(stringid_t* id);
// Releases and leaves the empty id (for holders that go on living).
void stringid_clear(stringid_t* id);
int32_t stringid_refcount(stringid_t id);

void stringid_report_unfreed();
void stringid_report_entry(void* entry, void* user);

inline bool stringid_equal(stringid_t a, stringid_t b) { return a.text == b.text; }

}  // namespace vekt
