// Reads the event tables that include/corvenna.h documents for C users
// ("id name slots" rows, one per event, with their slot lists), so that a
// test can hold a component's event schema and the header together.
#ifndef CORVENNA_TESTS_SUPPORT_HEADER_EVENTS_H_
#define CORVENNA_TESTS_SUPPORT_HEADER_EVENTS_H_

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/component/event_schema.h"

namespace corvenna {

struct DocumentedSlot {
  SlotKind kind;
  bool copiedBack;
};

struct DocumentedEvent {
  int id = 0;
  std::string name;  // as in the component's CORVENNA_..._EVENT_<name>
  std::string text;  // the slot list, its lines joined
};

inline std::string ReadHeader() {
  std::ifstream in(CORVENNA_PUBLIC_HEADER);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
}

inline bool HasWord(const std::string& text, const std::string& word) {
  auto isWordChar = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool startsWord = at == 0 || !isWordChar(text[at - 1]);
    size_t after = at + word.size();
    if (startsWord && (after == text.size() || !isWordChar(text[after]))) return true;
  }
  return false;
}

// The rows of a component's event table in the header ("id name slots"),
// one per event: the table starts at the first column heads after `section`
// and ends at the line beginning with `after`.
inline std::vector<DocumentedEvent> DocumentedEvents(const std::string& header,
                                                     const std::string& section,
                                                     const std::string& after) {
  size_t begin = header.find(" *   id name           slots\n", header.find(section));
  size_t end = header.find(after, begin);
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

inline SlotKind KindOf(const std::string& description) {
  if (HasWord(description, "int64")) return SlotKind::kInt64;
  if (HasWord(description, "path") || HasWord(description, "text")) return SlotKind::kText;
  if (HasWord(description, "handle") || HasWord(description, "buffer")) return SlotKind::kPointer;
  return SlotKind::kInt;
}

// Each remark in parentheses becomes " REF " when it says "ref", else goes;
// "then all ref ...:" becomes ", ALLREF ".
inline std::string Marked(const std::string& text) {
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
inline std::vector<DocumentedSlot> SlotsOf(const std::string& row) {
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

inline std::string Folded(const std::string& name) {
  std::string folded;
  for (char c : name)
    if (c != '_') folded += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return folded;
}

// The numbers of the #defines that start with prefix, by the rest of their name.
inline std::map<std::string, int> EventMacros(const std::string& header,
                                              const std::string& prefix) {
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

inline const char* KindName(SlotKind kind) {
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

}  // namespace corvenna

#endif  // CORVENNA_TESTS_SUPPORT_HEADER_EVENTS_H_
