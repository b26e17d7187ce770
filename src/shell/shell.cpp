/*
 * Keeps one process-wide pointer to the current shell, null until set.
 */
#include "shell/shell.h"

#include <atomic>

namespace mk {

namespace {
std::atomic<Shell*> g_shell{nullptr};
}

Shell* current_shell() { return g_shell.load(); }
void set_current_shell(Shell* shell) { g_shell.store(shell); }

}  // namespace mk
