#pragma once
// The download road timed for every driver alike: each iteration fires every
// connected camera of the rig once, waits until every photo is saved with its
// SHA-1, and copies and digests the same saved files with `cp` and `sha1sum`
// as the cameras' downloads run, side by side: one `cp` and then one
// `sha1sum` per photo, every photo's pair started at once. Reports the
// road's rate in MB/s ("MBps"), the tools' ("cp_sha1sum_MBps") and the
// road's over theirs ("ratio"); fails when a recorded SHA-1 differs from
// sha1sum's. Wall time.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eosrig.h"

extern char** environ;

namespace eos_bench {

// Starts a program found on PATH with `args`, stdout to `output` when given;
// its pid, or -1 when it could not be started. No shell, so paths are taken
// as they stand.
inline pid_t start_program(const std::vector<std::string>& args, const std::string& output = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return e == 0 ? pid : -1;
}

// Copies each file into `folder` with `cp` and then digests the copy with
// `sha1sum` into `folder`/<name>.sha1, every file's pair at once, as the
// cameras' downloads run; true when every program exited with 0.
inline bool copy_and_digest_side_by_side(const std::vector<std::string>& files, const std::string& folder) {
  std::map<pid_t, size_t> copying, digesting;
  bool ok = true;
  auto copy_of = [&](size_t i) { return folder + "/" + std::filesystem::path(files[i]).filename().string(); };
  for (size_t i = 0; i < files.size(); ++i) {
    const pid_t pid = start_program({"cp", files[i], copy_of(i)});
    if (pid < 0) ok = false;
    else copying[pid] = i;
  }
  while (!copying.empty() || !digesting.empty()) {
    int status = 0;
    // The rigs start no other child, so whichever ends is one of these.
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) return false;
    if (!copying.count(pid) && !digesting.count(pid)) continue;
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ok = ok && exited;
    if (auto c = copying.find(pid); c != copying.end()) {
      const size_t i = c->second;
      copying.erase(c);
      if (!exited) continue;
      const pid_t sum = start_program({"sha1sum", copy_of(i)}, copy_of(i) + ".sha1");
      if (sum < 0) ok = false;
      else digesting[sum] = i;
    } else {
      digesting.erase(pid);
    }
  }
  return ok;
}

// sha1sum's digests by file name, from every digest file given.
inline std::map<std::string, std::string> read_digests(const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  for (const std::string& path : paths) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string digest, file;
      if (words >> digest >> file) out[std::filesystem::path(file).filename().string()] = digest;
    }
  }
  return out;
}

// The timed iterations over a rig whose `cameras` are connected.
inline void download_road(benchmark::State& state, EosRig& rig, int cameras) {
  const std::string copies = rig.root + "/copies";
  double roadSeconds = 0, toolSeconds = 0, bytes = 0;
  uint64_t shots = 0;
  for (auto _ : state) {
    uint64_t before = rig.surface->photoCount();
    int64_t sent = steady_ns();
    rig.surface->allCameras = true;
    if (!vekt::TakePhotoRequest(rig.surface).send(0.0f)) {
      state.SkipWithError("the request was not sent");
      break;
    }
    ++shots;
    if (!rig.drainUntil([&] { return rig.photosSettled(shots * (uint64_t)cameras); }, 120000)) {
      state.SkipWithError("the photos did not all arrive");
      break;
    }
    double road = (double)(steady_ns() - sent) / 1e9;

    std::vector<std::string> saved;
    std::map<std::string, std::string> recorded;
    double shotBytes = 0;
    for (uint64_t i = before; i < rig.surface->photoCount(); ++i) {
      const vekt::photo_t* p = rig.surface->photoAt((int64_t)i);
      saved.push_back(p->filePath.text);
      recorded[std::filesystem::path(p->filePath.text).filename().string()] = p->sha1.text;
      shotBytes += (double)p->fileSize;
    }

    // The same bytes through the plain tools, a copy and then its digest
    // for each photo, all photos at once.
    std::error_code ec;
    std::filesystem::create_directories(copies, ec);
    int64_t toolStart = steady_ns();
    bool toolsRan = copy_and_digest_side_by_side(saved, copies);
    double tools = (double)(steady_ns() - toolStart) / 1e9;
    if (!toolsRan) {
      state.SkipWithError("cp or sha1sum failed");
      break;
    }
    std::vector<std::string> digests;
    for (const std::string& f : saved)
      digests.push_back(copies + "/" + std::filesystem::path(f).filename().string() + ".sha1");
    if (read_digests(digests) != recorded) {
      state.SkipWithError("a saved photo's recorded SHA-1 differs from sha1sum's");
      break;
    }

    roadSeconds += road;
    toolSeconds += tools;
    bytes += shotBytes;
    state.SetIterationTime(road);
    // Hundreds of MB a shot between the two folders; none of it is kept.
    for (const std::string& f : saved) std::filesystem::remove(f, ec);
    std::filesystem::remove_all(copies, ec);
  }
  if (roadSeconds <= 0 || toolSeconds <= 0) return;
  double road = bytes / 1e6 / roadSeconds, tools = bytes / 1e6 / toolSeconds;
  state.counters["MBps"] = road;
  state.counters["cp_sha1sum_MBps"] = tools;
  state.counters["ratio"] = road / tools;
}

}  // namespace eos_bench
