// RecordingSink: a diagnostic sink for tests that keeps every report as
// (area, site, value), so that a corruption test pins what was logged.
// Install it with sink(); it must outlive the code that reports to it.
// Used on one thread.
#ifndef CORVENNA_TESTS_VAULT_SUPPORT_RECORDING_SINK_H_
#define CORVENNA_TESTS_VAULT_SUPPORT_RECORDING_SINK_H_

#include <cstdint>
#include <ostream>
#include <vector>

#include "vault/objects/engine_diagnostics.h"

namespace corvenna {

struct RecordedReport {
  uint32_t area;
  uint32_t site;
  uint32_t value;
  bool operator==(const RecordedReport& other) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RecordedReport& report) {
  return out << "{area " << report.area << ", site " << report.site << ", value " << report.value
             << "}";
}

class RecordingSink {
 public:
  DiagnosticSink sink() { return {this, Record}; }
  const std::vector<RecordedReport>& reports() const { return reports_; }
  void Clear() { reports_.clear(); }

 private:
  static void Record(void* self, uint8_t, uint8_t area, uint16_t site, uint32_t value) {
    static_cast<RecordingSink*>(self)->reports_.push_back({area, site, value});
  }
  std::vector<RecordedReport> reports_;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_SUPPORT_RECORDING_SINK_H_
