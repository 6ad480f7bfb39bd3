#include <QtGlobal>

// Static libraries drop resource initialisers the linker does not see used;
// the program calls this once at start-up (tests too).
void zmInitResources()
{
}
