// The FUSE event table against the slots that include/corvenna.h documents
// for C users: the same ids and names, and per slot the same kind and the
// same answers copied back. Either side changed alone fails here.
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/fuse_events.h"

namespace corvenna {
namespace {

struct DocumentedSlot {
  SlotKind kind;
  bool copiedBack;
};

struct DocumentedEvent {
  int id = 0;
  std::string name;  // as in CORVENNA_FUSE_EVENT_<name>
  std::string text;  // the slot list, its lines joined
};

std::string ReadHeader() {
  std::ifstream in(CORVENNA_PUBLIC_HEADER);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
}

bool HasWord(const std::string& text, const std::string& word) {
  auto isWordChar = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool startsWord = at == 0 || !isWordChar(text[at - 1]);
    size_t after = at + word.size();
    if (startsWord && (after == text.size() || !isWordChar(text[after]))) return true;
  }
  return false;
}

// The rows of the header's event table ("id name slots"), one per event.
std::vector<DocumentedEvent> DocumentedEvents(const std::string& header) {
  size_t begin = header.find(" *   id name           slots\n");
  size_t end = header.find(" * Handles are the application's own", begin);
  std::vector<DocumentedEvent> events;
  if (begin == std::string::npos || end == std::string::npos) return events;
  std::istringstream lines(header.substr(begin, end - begin));
  std::string line;
  std::getline(lines, line);  // the column heads
  while (std::getline(lines, line)) {
    if (line.compare(0, 2, " *") != 0) continue;
    std::string rest = line.substr(2);
    if (rest.compare(0, 3, "   ") == 0 && rest.size() > 3 && isdigit(rest[3])) {
      DocumentedEvent event;
      std::istringstream fields(rest);
      fields >> event.id >> event.name;
      std::getline(fields, event.text);
      events.push_back(event);
    } else if (!events.empty()) {
      events.back().text += " " + Trimmed(rest);
    }
  }
  return events;
}

SlotKind KindOf(const std::string& description) {
  if (HasWord(description, "int64")) return SlotKind::kInt64;
  if (HasWord(description, "path") || HasWord(description, "text")) return SlotKind::kText;
  if (HasWord(description, "handle") || HasWord(description, "buffer")) return SlotKind::kPointer;
  return SlotKind::kInt;
}

// Each remark in parentheses becomes " REF " when it says "ref", else goes;
// "then all ref ...:" becomes ", ALLREF ".
std::string Marked(const std::string& text) {
  std::string marked;
  for (size_t at = 0; at < text.size(); ++at) {
    size_t close = text[at] == '(' ? text.find(')', at) : std::string::npos;
    if (close == std::string::npos) {
      marked += text[at];
      continue;
    }
    marked += HasWord(text.substr(at, close - at), "ref") ? " REF " : " ";
    at = close;
  }
  if (size_t all = marked.find("then all ref"); all != std::string::npos)
    marked.replace(all, marked.find(':', all) + 1 - all, ", ALLREF ");
  return marked;
}

// Reads a row's slot list: "0 path, 1 mask, 2 result (ref)". A remark in
// parentheses that says "ref" marks its slots; "then all ref" marks every
// later slot; "8, 9, 10 int64 access, modification, change time" gives three
// slots one kind. The list ends at the first sentence or clause after it.
std::vector<DocumentedSlot> SlotsOf(const std::string& row) {
  std::string text = Marked(row);
  text = text.substr(0, text.find_first_of(";."));
  std::vector<DocumentedSlot> slots;
  std::vector<int> pending;  // slot numbers still waiting for a description
  size_t group = 0;          // where the last described slots begin
  bool allRef = false;
  std::stringstream items(text);
  std::string piece;
  while (std::getline(items, piece, ',')) {
    if (size_t marker = piece.find("ALLREF"); marker != std::string::npos) {
      allRef = true;
      piece = piece.substr(marker + 6);
    }
    piece = Trimmed(piece);
    bool ref = allRef || HasWord(piece, "REF");
    if (piece.empty() || !isdigit(static_cast<unsigned char>(piece[0]))) {
      // More words for the last slots: "8, 9, 10 int64 access, modification, ..."
      for (size_t k = group; ref && k < slots.size(); ++k) slots[k].copiedBack = true;
      continue;
    }
    size_t digits = 0;
    pending.push_back(std::stoi(piece, &digits));
    std::string description = Trimmed(piece.substr(digits));
    if (description.empty()) continue;
    group = slots.size();
    for (int number : pending) {
      EXPECT_EQ(number, static_cast<int>(slots.size())) << "slots in order: " << text;
      slots.push_back({KindOf(description), ref});
    }
    pending.clear();
  }
  return slots;
}

std::string Folded(const std::string& name) {
  std::string folded;
  for (char c : name)
    if (c != '_') folded += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return folded;
}

std::map<std::string, int> EventMacros(const std::string& header) {
  const std::string prefix = "#define CORVENNA_FUSE_EVENT_";
  std::map<std::string, int> macros;
  std::istringstream lines(header);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::istringstream fields(line.substr(prefix.size()));
    std::string name;
    int id = 0;
    if (fields >> name >> id) macros[name] = id;
  }
  return macros;
}

const char* KindName(SlotKind kind) {
  switch (kind) {
    case SlotKind::kInt:
      return "int";
    case SlotKind::kInt64:
      return "int64";
    case SlotKind::kText:
      return "text";
    case SlotKind::kPointer:
      return "handle";
  }
  return "?";
}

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
  const std::map<std::string, int> macros = EventMacros(header);
  const std::vector<DocumentedEvent> documented = DocumentedEvents(header);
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
