/*
 * Exercises the COM layer through a small in-process class that the fixture registers with a
 * counting factory. The tests follow the apartment count of a thread, then object creation from
 * refused calls through factory, interface query and last release, and finally the log lines
 * written for failed results. They share the fixture's log capture and its count of factory runs.
 * Creation needs CoInitializeEx on the calling thread first, and teardown takes back what a test
 * left initialised.
 */
#include "support/logcapture.h"
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "platform/com/com.h"
#include "vekt/core/log.h"

namespace {

using LogCapture = vekt_test::LogCapture;

// A simulated device object with one interface.
struct ICounter : IUnknown {
  static const IID& iid() {
    static const IID id = {0x1234abcd, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
    return id;
  }
  virtual int Next() = 0;
};
struct Counter : com_object<ICounter> {
  int value = 0;
  int Next() override { return ++value; }
};

const CLSID CLSID_Counter = {0xc0ffee00, 0x0001, 0x0002, {8, 7, 6, 5, 4, 3, 2, 1}};
const CLSID CLSID_Missing = {0xdeadbeef, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Counter does not offer this interface, so asking for it lets the factory run and then makes the
// query fail.
const IID IID_Other = {0x0badf00d, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// user points at the fixture's made. It is raised before the object exists, so a creation that
// later fails on the interface is counted too.
IUnknown* make_counter(void* user) {
  ++*static_cast<int*>(user);
  return static_cast<ICounter*>(new Counter);
}

class Com : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vekt::log_open());
    vekt::log_set_sink(LogCapture::sink, &log);
    ASSERT_TRUE(com_register_class(CLSID_Counter, make_counter, &made));
  }
  void TearDown() override {
    // Two tests leave the thread initialised. The loop after this drains the count, which would
    // otherwise break a later test that expects to start at 0.
    com_unregister_class(CLSID_Counter);
    while (com_thread_init_count() > 0) CoUninitialize();
    // The sink writes into log, a member of this fixture, so it is detached before the fixture
    // goes.
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }
  LogCapture log;
  int made = 0;
};

}  // namespace

TEST_F(Com, ApartmentIsCountedPerThread) {
  EXPECT_EQ(com_thread_init_count(), 0);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_TRUE(SUCCEEDED(S_FALSE)) << "S_FALSE is a success";
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(com_thread_init_count(), 2) << "a refused model is not counted";
  int other = -1;
  std::thread([&] { other = com_thread_init_count(); }).join();
  EXPECT_EQ(other, 0) << "another thread has its own apartment";
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(com_thread_init_count(), 0);
  CoUninitialize();  // one too many changes nothing
  EXPECT_EQ(com_thread_init_count(), 0);
}

TEST_F(Com, CreateInstanceContract) {
  // Starts as a non-null value so that the null found after the refused call proves the call
  // cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, ICounter::iid(), &out),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_Missing, nullptr, CLSCTX_INPROC_SERVER, ICounter::iid(), &out),
            REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(com_register_class(CLSID_Counter, make_counter, &made)) << "a class registers once";

  int64_t live = com_live_objects();
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_Other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(com_live_objects(), live) << "an object that lacks the interface is freed";

  ASSERT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, ICounter::iid(), &out), S_OK);
  auto* counter = static_cast<ICounter*>(out);
  EXPECT_EQ(com_live_objects(), live + 1);
  EXPECT_EQ(counter->Next(), 1);
  EXPECT_EQ(counter->AddRef(), 2u) << "the caller holds the only reference";
  EXPECT_EQ(counter->Release(), 1u);
  EXPECT_EQ(counter->Release(), 0u);
  EXPECT_EQ(com_live_objects(), live);
  // Two factory runs: the one whose object lacked IID_Other and the one that succeeded. The
  // uninitialised call, the missing class and the second registration did not reach it.
  EXPECT_EQ(made, 2);
}

TEST_F(Com, FailureLinesNameCodeAndText) {
  struct Case {
    HRESULT hr;
    bool failed;
    const char* line;  // null: nothing logged
  };
  // S_FALSE passes SUCCEEDED but counts as failed here. ERROR_BUSY is 170, aa in hex, which
  // HRESULT_FROM_WIN32 turns into 800700aa.
  const Case cases[] = {
      {S_OK, false, nullptr},
      {S_FALSE, true, "Open device: 1 - Incorrect function."},
      {E_FAIL, true, "Open device: 80004005 - Unspecified error"},
      {HRESULT_FROM_WIN32(ERROR_BUSY), true, "Open device: 800700aa - The requested resource is in use."},
      {(HRESULT)0x8badf00du, true, "Open device: 8badf00d - Unknown error 0x8BADF00D"},
  };
  for (const Case& c : cases) {
    log.text.clear();
    EXPECT_EQ(vekt::com_failed(c.hr, "Open device"), c.failed) << std::hex << c.hr;
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << log.text;
      EXPECT_TRUE(log.contains("Camera    Error]")) << log.text;
    } else {
      EXPECT_EQ(log.text, "");
    }
  }

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(vekt::com_create_instance(CLSID_Missing, ICounter::iid()), nullptr);
  EXPECT_TRUE(log.contains("COM object allocation failed: 80040154 - Class not registered"));
  void* object = vekt::com_create_instance(CLSID_Counter, ICounter::iid());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(static_cast<ICounter*>(object)->Release(), 0u);
}
