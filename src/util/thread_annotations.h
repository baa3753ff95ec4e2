// The locking rules of the program written where a compiler can check them: which lock guards a
// field, which lock a function needs or must not hold, and in which order two locks are taken.
// Clang checks them (-Wthread-safety, the lock-check build of scripts/test); other compilers see
// nothing. The locks themselves are util/mutex.h's.
#pragma once

#if defined(__clang__)
#define MURN_THREAD_ATTR(x) __attribute__((x))
#else
#define MURN_THREAD_ATTR(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) MURN_THREAD_ATTR(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY MURN_THREAD_ATTR(scoped_lockable)
// A field read and written only under the lock.
#define GUARDED_BY(lock) MURN_THREAD_ATTR(guarded_by(lock))
// A pointer whose target is read and written only under the lock.
#define PT_GUARDED_BY(lock) MURN_THREAD_ATTR(pt_guarded_by(lock))
// Lock order: this lock is taken only while the named ones are held, or before them.
#define ACQUIRED_AFTER(...) MURN_THREAD_ATTR(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) MURN_THREAD_ATTR(acquired_before(__VA_ARGS__))
// The caller holds the lock.
#define REQUIRES(...) MURN_THREAD_ATTR(requires_capability(__VA_ARGS__))
// The caller does not hold the lock (the function takes it).
#define EXCLUDES(...) MURN_THREAD_ATTR(locks_excluded(__VA_ARGS__))
// The function takes, gives back or tries to take the lock.
#define ACQUIRE(...) MURN_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MURN_THREAD_ATTR(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) MURN_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
// A check that the lock is held, which the analysis takes as given from there on.
#define ASSERT_CAPABILITY(lock) MURN_THREAD_ATTR(assert_capability(lock))
