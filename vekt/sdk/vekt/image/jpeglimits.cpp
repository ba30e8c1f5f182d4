// What holds a decode of the "JPEG" codec to its limits (jpeg_limits_t, and
// the data its header claims): the library's callbacks, which end the call
// under way through longjmp on a fatal error, on data that ends before the
// image, on too many scans or past the budget.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "vekt/core/cputime.h"
#include "vekt/core/log.h"
#include "vekt/image/inline/jpeg_core.h"

namespace vekt {
namespace detail {

namespace {

void on_message(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  log_print(LOG_LEVEL_INFO, LOG_CAT_IMAGE, "JPEG: %s", text);
}

// Leaves the library call in progress for the codec operation that made it.
[[noreturn]] void stop(jpegcodec_t* self, jpeg_outcome_t outcome) {
  self->ok = false;
  self->outcome = outcome;
  std::longjmp(self->jump, 1);
}

[[noreturn]] void on_error(j_common_ptr info) {
  jpegcodec_t* self = self_of(info->client_data);
  (*info->err->output_message)(info);
  log_text(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: JPEG decoder error");
  stop(self, JPEG_OUTCOME_Refused);
}

// Whether the data ran out while the rows of a Huffman-coded image that
// came in one scan were read, and no row is short for it yet: the library
// goes on with an end marker of its own, and the first row that needs a
// bit beyond the data says so (JWRN_HIT_MARKER). A whole file that lacks
// only its final marker ends like this. (Arithmetic decoding fills missing
// bits without a word, and an image of several scans has been read in
// whole before its first row.)
bool out_of_data_after_every_bit(const jpegcodec_t* self, j_common_ptr info) {
  const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(info);
  return info->err->msg_code == JWRN_JPEG_EOF && self->scanning && !d->arith_code;
}

// Warnings as the library's own handler shows them (the first, and the rest
// only when tracing), except the ones that say the data ended before the
// image: those are shown, and the decode is refused.
void on_emit(j_common_ptr info, int level) {
  jpegcodec_t* self = self_of(info->client_data);
  jpeg_error_mgr* err = info->err;
  if (level >= 0) {
    if (err->trace_level >= level) (*err->output_message)(info);
    return;
  }
  if (out_of_data_after_every_bit(self, info)) {
    (*err->output_message)(info);
    err->num_warnings++;
    return;
  }
  const bool ended = err->msg_code == JWRN_JPEG_EOF || err->msg_code == JWRN_HIT_MARKER;
  if (err->num_warnings == 0 || err->trace_level >= 3 || ended) (*err->output_message)(info);
  err->num_warnings++;
  if (!ended) return;
  log_text(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: JPEG decoder error");
  stop(self, JPEG_OUTCOME_Refused);
}

// Called by the library as it reads scans and rows: a crafted file's
// thousands of empty scans, or a decode past its budget, end here.
void on_progress(j_common_ptr info) {
  jpegcodec_t* self = self_of(info->client_data);
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(info);
  if (self->limits.maxScans && d->input_scan_number > (int)self->limits.maxScans) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: JPEG has more than %u scans", (unsigned)self->limits.maxScans);
    stop(self, JPEG_OUTCOME_Refused);
  }
  // Reading a multi-scan file's input comes before any row; the rows are
  // timed by the row loop, which stops between two rows.
  if (!self->scanning && over_budget(self)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_IMAGE, "JPEG decode stopped at its budget of %llu us",
              (unsigned long long)self->limits.budgetUs);
    stop(self, JPEG_OUTCOME_OverBudget);
  }
}

// Total 8x8 blocks of every component, as the header read sized them.
uint64_t block_count(j_decompress_ptr d) {
  uint64_t blocks = 0;
  for (int i = 0; i < d->num_components; ++i)
    blocks += (uint64_t)d->comp_info[i].width_in_blocks * (uint64_t)d->comp_info[i].height_in_blocks;
  return blocks;
}

}  // namespace

void jpeg_install_callbacks(jpegcodec_t* self) {
  self->decompressor.err = jpeg_std_error(&self->error);
  self->error.error_exit = on_error;
  self->error.output_message = on_message;
  self->error.emit_message = on_emit;
  self->progress.progress_monitor = on_progress;
}

// A decode's budget counts the work its data costs, not the time a busy
// machine gives other threads, so a frame is not cut short because the
// computer was loaded.
bool over_budget(const jpegcodec_t* self) { return self->budgeted && cputime_thread_us() >= self->deadline_us; }

// Huffman coding spends at least one bit on every block's DC value, in
// baseline and progressive images alike. Arithmetic coding can spend far
// less on a flat image, so it is held to a looser floor.
uint64_t least_entropy_bytes(j_decompress_ptr d) {
  const uint64_t blocks = block_count(d);
  return d->arith_code ? blocks / 512 : blocks / 8;
}

}  // namespace detail
}  // namespace vekt
