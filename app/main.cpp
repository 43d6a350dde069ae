// The program entry. The desktop host replaces InstallHeadlessBackends with
// its own backends.
#include "app/ApplicationMain.h"

int main(int argc, char** argv) { return ApplicationMain(argc, argv, InstallHeadlessBackends); }
