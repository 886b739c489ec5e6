#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "lib/error.hpp"

namespace tessaline {

// A value behind a mutex that can be poisoned. A lock released while an exception unwinds is
// remembered per thread; `contain_failure` (used around every command task and thread body)
// poisons those locks when the exception turns out not to be a plain `Error`. Later users then
// fail with "poisoned lock: another task failed inside", as an earlier task broke an invariant.
class PoisonFlag {
public:
    bool poisoned() const { return m_poisoned.load(std::memory_order_acquire); }
    void poison() { m_poisoned.store(true, std::memory_order_release); }
    void check() const {
        if (poisoned()) throw Error(poisoned_lock_text);
    }

private:
    std::atomic<bool> m_poisoned{false};
};

namespace detail {
std::vector<PoisonFlag*>& unwound_locks();
void note_unwinding(PoisonFlag* flag, int exceptions_at_lock);
}  // namespace detail

// Runs `body`; an exception other than `Error` poisons every lock it unwound through, then is
// rethrown. Errors pass through untouched.
template <class F>
decltype(auto) contain_failure(F&& body) {
    detail::unwound_locks().clear();
    try {
        return std::forward<F>(body)();
    } catch (const Error&) {
        detail::unwound_locks().clear();
        throw;
    } catch (...) {
        for (auto* flag : detail::unwound_locks()) flag->poison();
        detail::unwound_locks().clear();
        throw;
    }
}

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : m_value(std::forward<Args>(args)...) {}

    class Lock {
    public:
        Lock(Guarded& owner) : m_owner(&owner), m_lock(owner.m_mutex), m_exceptions(std::uncaught_exceptions()) {}
        Lock(Lock&&) = default;
        ~Lock() {
            if (m_lock.owns_lock()) detail::note_unwinding(&m_owner->m_flag, m_exceptions);
        }
        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }
        void unlock() {
            detail::note_unwinding(&m_owner->m_flag, m_exceptions);
            m_lock.unlock();
        }

    private:
        Guarded* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    // Throws Error(poisoned_lock_text) when an earlier holder failed inside.
    Lock lock() {
        Lock l(*this);
        m_flag.check();
        return l;
    }
    bool poisoned() const { return m_flag.poisoned(); }
    void poison() { m_flag.poison(); }

private:
    std::mutex m_mutex;
    PoisonFlag m_flag;
    T m_value;
};

// The read-write variant, for the active rules snapshot.
template <class T>
class GuardedShared {
public:
    template <class... Args>
    explicit GuardedShared(Args&&... args) : m_value(std::forward<Args>(args)...) {}

    template <class F>
    decltype(auto) read(F&& f) const {
        std::shared_lock l(m_mutex);
        m_flag.check();
        return std::forward<F>(f)(static_cast<const T&>(m_value));
    }
    template <class F>
    decltype(auto) write(F&& f) {
        std::unique_lock l(m_mutex);
        m_flag.check();
        int exceptions = std::uncaught_exceptions();
        struct Note {
            PoisonFlag* flag;
            int exceptions;
            ~Note() { detail::note_unwinding(flag, exceptions); }
        } note{&m_flag, exceptions};
        return std::forward<F>(f)(m_value);
    }

private:
    mutable std::shared_mutex m_mutex;
    mutable PoisonFlag m_flag;
    T m_value;
};

}  // namespace tessaline
