// Lock rules the compiler checks. Clang's thread-safety analysis
// (-Wthread-safety) reads these attributes: a field GUARDED_BY(mutex_) may be
// touched only while mutex_ is held, a function that REQUIRES(mutex_) only
// by a caller holding it, and so on. Other compilers see nothing.
//
// Only platform/Mutex.h's Mutex, MutexLock and CondVar carry the capability
// attributes; std::mutex and std::lock_guard do not, so state that the
// analysis is to check is guarded by a Mutex.

#pragma once

#if defined(__clang__)
#define VANTU_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANTU_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) VANTU_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their scope.
#define SCOPED_CAPABILITY VANTU_THREAD_ANNOTATION(scoped_lockable)

// Data that may be read or written only while the lock is held.
#define GUARDED_BY(lock) VANTU_THREAD_ANNOTATION(guarded_by(lock))
// Data that a pointer points to, under the same rule.
#define PT_GUARDED_BY(lock) VANTU_THREAD_ANNOTATION(pt_guarded_by(lock))

// Lock order: this lock is taken only after (before) the others.
#define ACQUIRED_AFTER(...) VANTU_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) VANTU_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// The caller must hold (must not hold) the locks.
#define REQUIRES(...) VANTU_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VANTU_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes, releases or tries to take the locks (none named: the
// object itself).
#define ACQUIRE(...) VANTU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VANTU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VANTU_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// The function checks at run time that the lock is held.
#define ASSERT_CAPABILITY(lock) VANTU_THREAD_ANNOTATION(assert_capability(lock))

// The function returns a reference to the lock.
#define RETURN_CAPABILITY(lock) VANTU_THREAD_ANNOTATION(lock_returned(lock))

// The function is not analysed; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS VANTU_THREAD_ANNOTATION(no_thread_safety_analysis)
