#pragma once
// Lock contracts the compiler checks: clang's thread-safety analysis reads
// these attributes (the TILO2_THREAD_SAFETY build turns its warnings into
// errors); other compilers see nothing. A field marked GUARDED_BY(lock) is
// read or written only with that lock held; a function marked REQUIRES(lock)
// is called with it held; ACQUIRED_AFTER(a) on a lock says that when both are
// held, a was taken first.

#if defined(__clang__)
#define TILO2_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TILO2_THREAD_ATTRIBUTE(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(x) TILO2_THREAD_ATTRIBUTE(capability(x))
// A type whose objects hold a lock for their lifetime (a guard).
#define SCOPED_CAPABILITY TILO2_THREAD_ATTRIBUTE(scoped_lockable)

#define GUARDED_BY(x) TILO2_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) TILO2_THREAD_ATTRIBUTE(pt_guarded_by(x))

// The fixed order between two locks: this one only after (or before) those.
#define ACQUIRED_BEFORE(...) TILO2_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TILO2_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))

#define REQUIRES(...) TILO2_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TILO2_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TILO2_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TILO2_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TILO2_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// Called without the lock: the function takes it itself.
#define EXCLUDES(...) TILO2_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TILO2_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) TILO2_THREAD_ATTRIBUTE(lock_returned(x))

// For the few functions whose locking the analysis cannot follow (a lock
// taken in one call and released in another); each use says why.
#define NO_THREAD_SAFETY_ANALYSIS TILO2_THREAD_ATTRIBUTE(no_thread_safety_analysis)
