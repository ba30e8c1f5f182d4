/*
 * Starts the program by handing the command line to application_main with Tethra.
 */
#include "common/src/appentry.h"
#include "tethra/tethra.h"

int main(int argc, char** argv) { return vekt::application_main<vekt::tethra::Tethra>(argc, argv); }
