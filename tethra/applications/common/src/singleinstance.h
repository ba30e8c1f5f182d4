#pragma once
// One running instance per user. The first instance holds a lock file for
// its whole life and listens on a local socket beside it; a later instance
// finds the lock held, asks the first one over the socket to bring its
// window to the front and ends. Both files live in $XDG_RUNTIME_DIR, or in
// the temp folder under names that carry the user id.

#include <QString>

#include <string>

namespace vekt {

enum singleinstance_t {
  SINGLEINSTANCE_FIRST = 0,        // this process holds the lock: go on starting
  SINGLEINSTANCE_HANDED_OVER = 1,  // the running instance took the request: exit 0
  SINGLEINSTANCE_UNREACHABLE = 2,  // the lock is held but its holder does not answer (said on standard error)
};

// Before the application object exists. A lock file that cannot be opened
// at all is reported on standard error and does not stop the start.
singleinstance_t application_check_single_instance();
// Once the application object exists (after initialise): the lock holder
// listens for raise requests; nothing when this process holds no lock.
void application_serve_single_instance();
// Restores (when minimised), raises and activates the first top-level
// window with this title; false when there is none.
bool application_raise_window(const QString& title);
// Gives the lock and the listener up; for tests.
void application_release_single_instance();

// Where the lock and the socket are, for the current environment.
void application_single_instance_paths(std::string* lock_path, std::string* socket_path);

}  // namespace vekt
