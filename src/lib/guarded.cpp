/*
 * Keeps the poison flags of locks released while unwinding, per thread, for contain_failure to
 * poison or drop.
 */
#include "lib/guarded.hpp"

namespace tessaline::detail {

std::vector<PoisonFlag*>& unwound_locks() {
    thread_local std::vector<PoisonFlag*> locks;
    return locks;
}

void note_unwinding(PoisonFlag* flag, int exceptions_at_lock) {
    if (std::uncaught_exceptions() > exceptions_at_lock) unwound_locks().push_back(flag);
}

}  // namespace tessaline::detail
