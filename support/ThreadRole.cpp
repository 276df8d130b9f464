#include "support/ThreadRole.h"

namespace ThreadRole {
namespace {
// Initial-exec: the bundle is dlopen'ed, and a dynamically allocated TLS
// block would be allocated (malloc) on the I/O thread's first touch.
__attribute__((tls_model("initial-exec"))) thread_local bool tInIOCycle = false;
}  // namespace

bool InIOCycle() { return tInIOCycle; }

IOCycleScope::IOCycleScope(bool inInCycle) : mPrevious(tInIOCycle) { tInIOCycle = inInCycle; }

IOCycleScope::~IOCycleScope() { tInIOCycle = mPrevious; }

}  // namespace ThreadRole
