#include "foundation/sync/recursive_mutex.h"

#include <cerrno>

#include "foundation/base/fatal.h"

namespace corvenna {
namespace {

struct SharedAttribute {
  SharedAttribute() {
    pthread_mutexattr_init(&attribute);
    pthread_mutexattr_settype(&attribute, PTHREAD_MUTEX_RECURSIVE);
  }
  pthread_mutexattr_t attribute;
};

// Built on first use; the function-local static makes the first call safe
// from any thread.
const pthread_mutexattr_t* RecursiveAttribute() {
  static SharedAttribute shared;
  return &shared.attribute;
}

}  // namespace

void RecursiveMutex::InitSharedAttribute() {
  RecursiveAttribute();
}

RecursiveMutex::~RecursiveMutex() {
  if (initialised_) Destroy();
}

int RecursiveMutex::Init() {
  if (pthread_mutex_init(&mutex_, RecursiveAttribute()) != 0) return 0;
  initialised_ = 1;
  return 1;
}

int RecursiveMutex::Destroy() {
  if (!initialised_) return 1;
  if (pthread_mutex_destroy(&mutex_) != 0) return 0;
  initialised_ = 0;
  return 1;
}

int RecursiveMutex::Lock() {
  CORVENNA_ASSERT(initialised_, "RecursiveMutex used before Init");
  return pthread_mutex_lock(&mutex_) == 0 ? 1 : 0;
}

int RecursiveMutex::Unlock() {
  CORVENNA_ASSERT(initialised_, "RecursiveMutex used before Init");
  int error = pthread_mutex_unlock(&mutex_);
  CORVENNA_ASSERT(error != EPERM, "RecursiveMutex released by a thread that does not hold it");
  return error == 0 ? 1 : 0;
}

int RecursiveMutex::TryLock() {
  CORVENNA_ASSERT(initialised_, "RecursiveMutex used before Init");
  return pthread_mutex_trylock(&mutex_) == 0 ? 1 : 0;
}

}  // namespace corvenna
