#include "vekt/weft/weftliveviewpool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "vekt/core/log.h"
#include "vekt/graphics/texturegrid.h"

namespace vekt {

namespace {

enum : int32_t { JOB_Idle = 0, JOB_Queued = 1, JOB_Running = 2 };

// Workers beside the GUI thread, which decodes too while it waits.
constexpr unsigned k_max_workers = 7;

struct worker_t {
  std::thread thread;
  imagecodec_t* codec = nullptr;
};

// The jobs waiting, oldest first, in storage kept from tick to tick (a
// deque takes a block and lets it go every few dozen jobs).
struct jobqueue_t {
  std::vector<liveviewjob_t*> jobs;
  size_t head = 0;  // the oldest waiting

  bool empty() const { return head == jobs.size(); }
  void push(liveviewjob_t* job) { jobs.push_back(job); }
  liveviewjob_t* pop() {
    liveviewjob_t* job = jobs[head++];
    compact();
    return job;
  }
  void remove(const liveviewjob_t* job) {
    auto it = std::find(jobs.begin() + (std::ptrdiff_t)head, jobs.end(), job);
    if (it != jobs.end()) jobs.erase(it);
    compact();
  }
  void clear() {
    jobs.clear();
    head = 0;
  }
  // Those taken are dropped once they are half of it, so a queue that never
  // runs dry does not grow.
  void compact() {
    if (empty()) {
      clear();
    } else if (head >= 64 && 2 * head >= jobs.size()) {
      jobs.erase(jobs.begin(), jobs.begin() + (std::ptrdiff_t)head);
      head = 0;
    }
  }
};

struct pool_t {
  std::mutex lock;
  std::condition_variable work;  // a job was queued, or stop
  std::condition_variable done;  // a job ended
  jobqueue_t queue;
  std::vector<worker_t> workers;
  bool stop = false;
  bool tried = false;  // the workers were started, or could not be
};

pool_t g_pool;

void codec_free(imagecodec_t* codec) {
  imagecodec_close(codec);
  imagecodec_destroy(codec);
}

void worker_main(imagecodec_t* codec) {
  pool_t& p = g_pool;
  std::unique_lock<std::mutex> g(p.lock);
  for (;;) {
    p.work.wait(g, [&] { return p.stop || !p.queue.empty(); });
    if (p.stop) return;
    liveviewjob_t* job = p.queue.pop();
    job->state = JOB_Running;
    g.unlock();
    liveview_job_run(job, codec);
    g.lock();
    job->state = JOB_Idle;
    p.done.notify_all();
  }
}

// Called with the lock held.
bool start_workers() {
  pool_t& p = g_pool;
  if (p.tried) return !p.workers.empty();
  p.tried = true;
  p.stop = false;
  unsigned cores = std::thread::hardware_concurrency();
  unsigned count = cores > 1 ? cores - 1 : 1;
  if (count > k_max_workers) count = k_max_workers;
  p.workers.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    imagecodec_t* codec = imagecodec_jpeg_create();
    if (!codec) break;
    if (!imagecodec_open(codec)) {
      imagecodec_destroy(codec);
      break;
    }
    worker_t w;
    w.codec = codec;
    try {
      w.thread = std::thread(worker_main, codec);
    } catch (...) {
      codec_free(codec);
      break;
    }
    p.workers.push_back(std::move(w));
  }
  if (p.workers.empty())
    log_text(LOG_LEVEL_WARNING, LOG_CAT_APP, "Liveview frames are decoded on the GUI thread: no worker could start");
  else
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Liveview decoding on %u worker threads", (unsigned)p.workers.size());
  return !p.workers.empty();
}

}  // namespace

const char* liveview_decode_frame(imagecodec_t* codec, strview_t bytes, const jpeg_limits_t& limits, int32_t scale,
                                  pixelbuffer_t* pixels, histogram_counter_t* counter) {
  imagecodec_header_t header;
  if (bytes.length == 0 || !imagecodec_read_header(codec, bytes, &header)) return "Failed to read liveview frame";
  if (!pixels->data) return "Failed to lock liveview frame";
  if (header.format != pixels->format || jpeg_scaled_extent(header.width, scale) != pixels->width ||
      jpeg_scaled_extent(header.height, scale) != pixels->height)
    return "Failed to decode liveview frame";
  const imagecodec_rows_t rows = imagecodec_rows_counted(counter);
  if (counter) histogram_counter_reset(counter);
  // Set for every frame: the codec serves frames of this node's cameras and
  // of other nodes', shown at every size, in turn.
  if (!imagecodec_jpeg_set_limits(codec, limits) || !imagecodec_jpeg_set_scale(codec, scale) ||
      !imagecodec_decode_rows(codec, pixels, counter ? &rows : nullptr))
    return "Failed to decode liveview frame";
  return nullptr;
}

void liveview_job_run(liveviewjob_t* job, imagecodec_t* codec) {
  pixelbuffer_t& pixels = job->image->view;
  const strview_t bytes{static_cast<const char*>(job->bytes.data), job->bytes.length};
  job->counted = false;
  if (!job->count) {
    job->failure = liveview_decode_frame(codec, bytes, job->limits, job->scale, &pixels);
    job->ok = !job->failure;
    return;
  }
  histogram_counter_t counter;
  job->failure = liveview_decode_frame(codec, bytes, job->limits, job->scale, &pixels, &counter);
  job->ok = !job->failure;
  if (!job->ok) return;
  // A decode stopped at its budget counted only the rows it reached.
  if (histogram_counter_complete(&counter, &pixels)) {
    histogram_counter_store(&counter, &job->histogram);
    job->counted = true;
  } else {
    job->counted = histogram_compute(&job->histogram, &pixels);
  }
}

bool liveview_pool_submit(liveviewjob_t* job) {
  pool_t& p = g_pool;
  std::lock_guard<std::mutex> g(p.lock);
  if (!start_workers()) return false;
  job->state = JOB_Queued;
  p.queue.push(job);
  p.work.notify_one();
  return true;
}

void liveview_pool_settle(liveviewjob_t* job, imagecodec_t* codec) {
  pool_t& p = g_pool;
  std::unique_lock<std::mutex> g(p.lock);
  if (job->state == JOB_Queued) {
    p.queue.remove(job);
    job->state = JOB_Running;
    g.unlock();
    if (codec) {
      liveview_job_run(job, codec);
    } else {
      job->ok = false;
      job->failure = "Failed to decode liveview frame";
    }
    g.lock();
    job->state = JOB_Idle;
    return;
  }
  p.done.wait(g, [&] { return job->state == JOB_Idle; });
}

void liveview_pool_shutdown() {
  pool_t& p = g_pool;
  std::vector<worker_t> workers;
  {
    std::lock_guard<std::mutex> g(p.lock);
    p.stop = true;
    for (size_t i = p.queue.head; i < p.queue.jobs.size(); ++i) p.queue.jobs[i]->state = JOB_Idle;
    p.queue.clear();
    workers.swap(p.workers);
    p.work.notify_all();
  }
  for (worker_t& w : workers) {
    w.thread.join();
    codec_free(w.codec);
  }
  std::lock_guard<std::mutex> g(p.lock);
  p.tried = false;
  p.stop = false;
}

}  // namespace vekt
