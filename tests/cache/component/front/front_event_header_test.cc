// The cache's event table against the slots that include/corvenna.h
// documents for C users: the same ids, names and #define numbers, and per
// slot the same kind and the same answers copied back. Either side changed
// alone fails here.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/component/cache_events.h"
#include "tests/support/header_events.h"

namespace corvenna {
namespace {

TEST(CacheEventHeader, EveryEventsSlotsAreTheOnesTheHeaderDocuments) {
  const std::string header = ReadHeader();
  ASSERT_FALSE(header.empty()) << CORVENNA_PUBLIC_HEADER;
  const std::map<std::string, int> macros = EventMacros(header, "#define CORVENNA_BRENNIC_EVENT_");
  const std::vector<DocumentedEvent> documented =
      DocumentedEvents(header, " * The Brennic block cache component", " * READ_DATA fills buffer");
  ASSERT_EQ(documented.size(), std::size(kCacheEvents));
  ASSERT_EQ(macros.size(), std::size(kCacheEvents));
  for (const DocumentedEvent& doc : documented) {
    SCOPED_TRACE(doc.name);
    const EventSchema* event = FindEvent(kCacheEvents, doc.id);
    ASSERT_NE(event, nullptr) << "id " << doc.id;
    ASSERT_EQ(macros.count(doc.name), 1u);
    EXPECT_EQ(macros.at(doc.name), doc.id);
    EXPECT_EQ(Folded(doc.name), Folded(event->name));
    std::vector<DocumentedSlot> slots = SlotsOf(doc.text);
    ASSERT_EQ(static_cast<int>(slots.size()), event->count) << doc.text;
    for (int k = 0; k < event->count; ++k) {
      EXPECT_EQ(KindName(slots[k].kind), std::string(KindName(event->slots[k].kind)))
          << "slot " << k;
      EXPECT_EQ(slots[k].copiedBack, event->slots[k].copiedBack) << "slot " << k << " ref";
    }
  }
}

}  // namespace
}  // namespace corvenna
