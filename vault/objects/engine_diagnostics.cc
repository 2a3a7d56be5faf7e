#include "vault/objects/engine_diagnostics.h"

namespace corvenna {

int KeepFirstError(int* pending, int code) {
  if (code != 0 && *pending == 0) *pending = code;
  return code;
}

void DiagnosticSinkInit(DiagnosticSink* sink, void* context, DiagnosticHook hook) {
  sink->context = context;
  sink->hook = hook;
}

void DiagnosticReport(const DiagnosticSink* sink, uint32_t kind, uint32_t area, uint32_t site,
                      uint32_t value) {
  if (!sink || !sink->hook) return;
  sink->hook(sink->context, uint8_t(kind), uint8_t(area), uint16_t(site), value);
}

}  // namespace corvenna
