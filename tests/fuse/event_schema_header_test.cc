// The FUSE event table against the slots that include/corvenna.h documents
// for C users: the same ids and names, and per slot the same kind and the
// same answers copied back. Either side changed alone fails here.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/fuse_events.h"
#include "tests/support/header_events.h"

namespace corvenna {
namespace {

TEST(EventSchemaHeader, TheReaderFollowsTheHeadersWaysOfWriting) {
  std::vector<DocumentedSlot> slots = SlotsOf(
      "0 path, 1 handle (NULL), then all ref, from 0: 2 int64 inode, 3 mode (ref: kept), "
      "4, 5 int64 access, change time (ticks; 0: none), 6 result. Used when 0.");
  ASSERT_EQ(slots.size(), 7u);
  EXPECT_EQ(slots[0].kind, SlotKind::kText);
  EXPECT_FALSE(slots[0].copiedBack);
  EXPECT_EQ(slots[1].kind, SlotKind::kPointer);
  EXPECT_FALSE(slots[1].copiedBack);
  EXPECT_EQ(slots[2].kind, SlotKind::kInt64);
  EXPECT_EQ(slots[3].kind, SlotKind::kInt);
  EXPECT_EQ(slots[4].kind, SlotKind::kInt64) << "a number without words shares the next one's";
  EXPECT_EQ(slots[5].kind, SlotKind::kInt64);
  EXPECT_EQ(slots[6].kind, SlotKind::kInt);
  for (int k = 2; k < 7; ++k) EXPECT_TRUE(slots[k].copiedBack) << k;
  std::vector<DocumentedSlot> open = SlotsOf("0 path, 1 flags, 2, 3 bit a, bit b (each, ref)");
  ASSERT_EQ(open.size(), 4u);
  EXPECT_FALSE(open[1].copiedBack);
  EXPECT_TRUE(open[2].copiedBack && open[3].copiedBack);
  EXPECT_TRUE(SlotsOf("(never raised) no parameters").empty());
}

TEST(EventSchemaHeader, EveryEventsSlotsAreTheOnesTheHeaderDocuments) {
  const std::string header = ReadHeader();
  ASSERT_FALSE(header.empty()) << CORVENNA_PUBLIC_HEADER;
  const std::map<std::string, int> macros = EventMacros(header, "#define CORVENNA_FUSE_EVENT_");
  const std::vector<DocumentedEvent> documented =
      DocumentedEvents(header, " * FUSE component", " * Handles are the application's own");
  ASSERT_EQ(documented.size(), std::size(kFuseEvents));
  for (const DocumentedEvent& doc : documented) {
    SCOPED_TRACE(doc.name);
    const EventSchema* event = FindEvent(kFuseEvents, doc.id);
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
