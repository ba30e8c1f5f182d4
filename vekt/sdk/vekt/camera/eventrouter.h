#pragma once
// An owned list of listeners of one event record. Dispatch calls them in the
// order they were added and stops at the first that returns true, so a
// listener can keep an event from the ones after it.

#include <cstdint>

#include "vekt/core/vector.h"

namespace vekt {

template <typename Event>
class EventRouter {
 public:
  using Callback = bool (*)(void* user, const Event& event);
  struct Listener {
    void* user;
    Callback callback;  // null once removed during a dispatch
  };

  EventRouter() = default;
  ~EventRouter() { vector_free(&m_listeners); }
  EventRouter(const EventRouter&) = delete;
  EventRouter& operator=(const EventRouter&) = delete;

  // False only when the list cannot grow (logged by the heap).
  bool addListener(void* user, Callback callback) {
    if (!callback) return false;
    return detail::vector_push(&m_listeners, Listener{user, callback});
  }

  // Every listener with this user data. Safe inside a listener: the entries
  // are only marked during a dispatch and dropped once it has ended.
  void removeListener(void* user) {
    for (uint64_t i = 0; i < m_listeners.count; ++i)
      if (m_listeners.data[i].user == user) m_listeners.data[i].callback = nullptr;
    if (m_dispatching == 0) compact();
  }

  // Listeners added during a dispatch hear the next event, not this one.
  void dispatch(const Event& event) {
    ++m_dispatching;
    uint64_t count = m_listeners.count;
    for (uint64_t i = 0; i < count; ++i) {
      Listener listener = m_listeners.data[i];
      if (listener.callback && listener.callback(listener.user, event)) break;
    }
    if (--m_dispatching == 0) compact();
  }

  uint64_t listenerCount() const {
    uint64_t live = 0;
    for (uint64_t i = 0; i < m_listeners.count; ++i) live += m_listeners.data[i].callback != nullptr;
    return live;
  }

 private:
  void compact() {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_listeners.count; ++i)
      if (m_listeners.data[i].callback) m_listeners.data[kept++] = m_listeners.data[i];
    m_listeners.count = kept;
  }

  vector_t<Listener> m_listeners;
  int32_t m_dispatching = 0;
};

}  // namespace vekt
