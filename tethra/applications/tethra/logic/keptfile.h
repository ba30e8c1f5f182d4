#pragma once
// A file of the user's that exists but cannot be read or parsed (the
// options, the camera and node database) still holds the user's data as far
// as we know: it goes aside as "<path>.bak", so that the save at exit cannot
// replace it, and when it cannot be moved it is never saved over.

#include "vekt/core/path.h"

namespace vekt {
namespace tethra {

// After a failed load of `file`: true when the path may be written (nothing
// is there but an empty file or a folder, or the file was moved aside,
// logged as "<what> could not be read and was kept as: <backup>"); false
// when it must stay where it is and never be saved over (logged).
bool keep_unreadable_file(const filename_t& file, const char* what);

}  // namespace tethra
}  // namespace vekt
