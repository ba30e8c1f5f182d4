// The simulated cameras' image processor. A camera answers its shutter as soon
// as the shot is taken; the images are made afterwards, here, on a thread of
// the simulator, as a camera's own processor makes them, and a file's event is
// delivered only once its image is made (delivery_run waits for it). One
// thread serves every camera, oldest shot first, so files get ready in shot
// order.

#include <atomic>
#include <ctime>
#include <deque>
#include <thread>

#include "platform/edsdk/simstate.h"
#include "platform/edsdk/testcard.h"

namespace edsdk_sim {

namespace {

void publish(file_t* file, std::vector<uint8_t> data, uint64_t zeros, const struct tm& local,
             const capture_job_t& job) {
  std::lock_guard<std::mutex> g(file->readyLock);
  file->name = file_name(file->format, job.count, job.filePrefix);
  file->dateTime = file_date_time(local);
  file->data = std::move(data);
  file->zeros = zeros;
  file->ready.store(true, std::memory_order_release);
  file->readyWait.notify_all();
}

// Makes the shot's images and hands each file over; `last` runs before the
// last file is, so whoever sees that file ready finds the shot counted done.
template <typename Last>
void make_images(const capture_job_t& job, Last last) {
  testcard_t card;
  card.width = job.width;
  card.height = job.height;
  card.camera = job.camera;
  card.count = job.count;
  time_t seconds = (time_t)(job.cameraTimeUs / 1000000);
  struct tm local;
  localtime_r(&seconds, &local);
  card.hour = local.tm_hour, card.minute = local.tm_min, card.second = local.tm_sec;
  card.barcode = job.barcode;
  std::vector<uint8_t> jpeg;
  testcard_jpeg(card, 90, &jpeg);
  if (job.files.empty()) last();
  for (size_t i = 0; i < job.files.size(); ++i) {
    file_t* file = job.files[i].get();
    std::vector<uint8_t> data;
    if (file->format == EDS_FORMAT_CR2)
      testcard_raw(jpeg, card.width, card.height, job.model, &data);
    else
      data = jpeg;
    // Padding after the image: decoders stop at its end, downloads see a big file.
    uint64_t zeros = data.size() < job.minFileSize ? job.minFileSize - data.size() : 0;
    if (i + 1 == job.files.size()) last();
    publish(file, std::move(data), zeros, local, job);
  }
}

void give_up(const capture_job_t& job) {
  for (const std::shared_ptr<file_t>& file : job.files) publish(file.get(), {}, 0, {}, job);
}

// The hand-over from the SDK calls to the image thread takes no lock the
// image thread may hold, so a shot never waits on it, however the two are
// scheduled: jobs go onto a lock-free stack, and the mutex is taken only to
// wake the thread when it sleeps.
class capture_thread_t {
 public:
  capture_thread_t() : thread_([this] { run(); }) {}

  ~capture_thread_t() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (node_t* n = incoming_.exchange(nullptr); n;) {
      node_t* next = n->next;
      give_up(n->job);
      delete n;
      n = next;
    }
  }

  void queue(capture_job_t job) {
    auto* n = new node_t{std::move(job), 0, nullptr};
    n->epoch = (uint32_t)(counts_.fetch_add(1) >> 32);
    n->next = incoming_.load(std::memory_order_relaxed);
    while (!incoming_.compare_exchange_weak(n->next, n)) {
    }
    if (sleeping_.load()) wakeUp();
  }

  // The shots not made yet are given up; the one being made is finished but
  // no longer counted.
  void drop() {
    uint64_t c = counts_.load();
    while (!counts_.compare_exchange_weak(c, ((c >> 32) + 1) << 32)) {
    }
    held_.store(false);
    wakeUp();
    for (node_t* n = incoming_.exchange(nullptr); n;) {
      node_t* next = n->next;
      give_up(n->job);
      delete n;
      n = next;
    }
  }

  void hold(bool on) {
    held_.store(on);
    if (!on) wakeUp();
  }

  uint32_t pending() const { return (uint32_t)counts_.load(); }

 private:
  struct node_t {
    capture_job_t job;
    uint32_t epoch;  // of counts_, when queued
    node_t* next;
  };

  void wakeUp() {
    std::lock_guard<std::mutex> g(lock_);
    wake_.notify_all();
  }

  // Counted done before its last file is handed over, so whoever sees that
  // file ready finds the shot counted.
  void done(uint32_t epoch) {
    uint64_t c = counts_.load();
    while ((uint32_t)(c >> 32) == epoch && !counts_.compare_exchange_weak(c, c - 1)) {
    }
  }

  void run() {
    // At the program's own priority: the camera thread waits for these
    // files (a shot is done once its file is), so at a lower one any busy
    // machine would starve them and hold the shot up for minutes.
    std::deque<node_t*> todo;  // oldest first
    for (;;) {
      if (todo.empty()) {
        // The stack holds the newest first.
        std::deque<node_t*> taken;
        for (node_t* n = incoming_.exchange(nullptr); n; n = n->next) taken.push_front(n);
        todo.insert(todo.end(), taken.begin(), taken.end());
      }
      if (todo.empty() || held_.load()) {
        std::unique_lock<std::mutex> g(lock_);
        sleeping_.store(true);
        wake_.wait(g, [&] { return stop_ || (!held_.load() && (!todo.empty() || incoming_.load())); });
        sleeping_.store(false);
        if (stop_) break;
        continue;
      }
      node_t* n = todo.front();
      todo.pop_front();
      if ((uint32_t)(counts_.load() >> 32) != n->epoch)
        give_up(n->job);
      else
        make_images(n->job, [this, n] { done(n->epoch); });
      delete n;
    }
    for (node_t* n : todo) {
      give_up(n->job);
      delete n;
    }
  }

  std::atomic<node_t*> incoming_{nullptr};  // newest first
  std::atomic<uint64_t> counts_{0};        // drop epoch << 32 | shots queued or being made
  std::atomic<bool> held_{false};
  std::atomic<bool> sleeping_{false};
  std::mutex lock_;  // only to sleep and to wake
  std::condition_variable wake_;
  bool stop_ = false;  // under lock_
  std::thread thread_;
};

capture_thread_t& capture_thread() {
  static capture_thread_t t;
  return t;
}

}  // namespace

void file_wait_ready(file_t* file) {
  if (file->ready.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> g(file->readyLock);
  file->readyWait.wait(g, [file] { return file->ready.load(std::memory_order_acquire); });
}

void capture_queue(capture_job_t job) { capture_thread().queue(std::move(job)); }

void capture_drop() { capture_thread().drop(); }

void capture_prepare() { capture_thread(); }

}  // namespace edsdk_sim

void eds_sim_hold_captures(bool hold) { edsdk_sim::capture_thread().hold(hold); }

uint32_t eds_sim_captures_pending() { return edsdk_sim::capture_thread().pending(); }
