#include "app/OrvaneApp.h"

int RunOrvaneApp(int, char**) { return 0; }
