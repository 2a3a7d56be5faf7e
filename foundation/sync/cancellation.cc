#include "foundation/sync/cancellation.h"

#include <new>

#include "foundation/base/fatal.h"

namespace corvenna {
namespace {

std::atomic<uint64_t> g_last_token_id{0};

// [0] already cancelled, [1] never cancellable.
CancellationSource* g_static_sources[2] = {nullptr, nullptr};

}  // namespace

CancellationSource::CancellationSource() : can_be_cancelled_(1), state_(kNotCancelled) {
  InitObjects();
}

CancellationSource::CancellationSource(int preset)
    : can_be_cancelled_(preset), state_(preset ? kCancelled : kNotCancelled) {
  InitObjects();
  // A wait on a source that starts cancelled returns at once.
  if (preset) event_.Set();
}

CancellationSource::~CancellationSource() {
  event_.Destroy();
  mutex_.Destroy();
}

void CancellationSource::InitObjects() {
  mutex_.Init();
  event_.Init();
}

void CancellationSource::Cancel() {
  if (!can_be_cancelled_ || state_.load() != kNotCancelled) return;
  RecursiveMutexGuard guard(mutex_);
  if (state_.load() == kNotCancelled) {
    state_.store(kCancelling);
    event_.Set();
    state_.store(kCancelled);
  }
}

bool CancellationSource::IsCancellationRequested() const {
  return state_.load() != kNotCancelled;
}

CancellationToken CancellationSource::GetToken() {
  return CancellationToken(this);
}

CancellationToken* CancellationSource::NewToken() {
  return new (std::nothrow) CancellationToken(this);
}

CancellationSource* CancellationSource::GetStaticSource(bool cancelled) {
  CancellationSource* source = g_static_sources[cancelled ? 0 : 1];
  CORVENNA_ASSERT(source != nullptr, "Static cancellation sources used while not built");
  return source;
}

CancellationToken::CancellationToken(CancellationSource* source)
    : source_(source), id_(g_last_token_id.fetch_add(1) + 1) {}

bool CancellationToken::IsCancellationRequested() const {
  return source_ != nullptr && source_->IsCancellationRequested();
}

ManualResetEvent* CancellationToken::GetWaitEvent() {
  // Reads only, so that threads sharing a token may all ask: a token without
  // a source behaves exactly as one bound to the never-cancellable source.
  CancellationSource* source = source_ ? source_ : CancellationSource::GetStaticSource(false);
  return source->GetWaitEvent();
}

void CancellationToken::BindNeverCanceled() {
  source_ = CancellationSource::GetStaticSource(false);
}

void StaticCancellationSources::Build() {
  RecursiveMutex::InitSharedAttribute();
  g_static_sources[0] = new CancellationSource(1);
  g_static_sources[1] = new CancellationSource(0);
}

void StaticCancellationSources::Release() {
  delete g_static_sources[0];
  delete g_static_sources[1];
  g_static_sources[0] = g_static_sources[1] = nullptr;
}

}  // namespace corvenna
