/*
 * Finds the program's objects by casting the application instance, null before that exists.
 */
#include "tethra/ui/programobjects.h"

#include <QCoreApplication>

namespace vekt {
namespace tethra {

ProgramObjects::~ProgramObjects() = default;

ProgramObjects* program_objects() { return dynamic_cast<ProgramObjects*>(QCoreApplication::instance()); }

}  // namespace tethra
}  // namespace vekt
