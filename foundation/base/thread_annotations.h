// Clang's thread-safety annotations, so that `-Wthread-safety` checks which
// lock guards which member. Other compilers see nothing.
#ifndef CORVENNA_FOUNDATION_BASE_THREAD_ANNOTATIONS_H_
#define CORVENNA_FOUNDATION_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define CORVENNA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVENNA_THREAD_ANNOTATION(x)
#endif

#define CORVENNA_CAPABILITY(name) CORVENNA_THREAD_ANNOTATION(capability(name))
#define CORVENNA_SCOPED_CAPABILITY CORVENNA_THREAD_ANNOTATION(scoped_lockable)
#define CORVENNA_GUARDED_BY(lock) CORVENNA_THREAD_ANNOTATION(guarded_by(lock))
#define CORVENNA_PT_GUARDED_BY(lock) CORVENNA_THREAD_ANNOTATION(pt_guarded_by(lock))
#define CORVENNA_REQUIRES(...) CORVENNA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define CORVENNA_EXCLUDES(...) CORVENNA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define CORVENNA_ACQUIRE(...) CORVENNA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define CORVENNA_RELEASE(...) CORVENNA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define CORVENNA_TRY_ACQUIRE(...) CORVENNA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define CORVENNA_NO_THREAD_SAFETY_ANALYSIS CORVENNA_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // CORVENNA_FOUNDATION_BASE_THREAD_ANNOTATIONS_H_
