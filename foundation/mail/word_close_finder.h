// WordCloseFinder: finds the "?=" that closes an encoded word, for one walk
// over one text.
//
// A walk asks once for every "=?" it meets. Remembering the last answer keeps
// the walk linear: a text of many openings and no "?=" would otherwise be
// searched to its end from every opening. The finder borrows the text, which
// must not change while it is used. Not thread-safe.
#ifndef CORVENNA_FOUNDATION_MAIL_WORD_CLOSE_FINDER_H_
#define CORVENNA_FOUNDATION_MAIL_WORD_CLOSE_FINDER_H_

namespace corvenna {

class WordCloseFinder {
 public:
  WordCloseFinder(const char* text, int length) : text_(text), length_(length) {}

  // Index of the first "?=" that starts at or after `from`, or -1. The
  // remembered answer serves every later `from` that it still covers.
  int Find(int from) {
    if (from < 0) from = 0;
    if (searched_ && from >= searched_from_ && (found_ < 0 || from <= found_)) return found_;
    searched_ = true;
    searched_from_ = from;
    found_ = -1;
    for (int i = from; i + 1 < length_; ++i) {
      if (text_[i] == '?' && text_[i + 1] == '=') {
        found_ = i;
        break;
      }
    }
    return found_;
  }

 private:
  const char* text_;
  int length_;
  bool searched_ = false;
  int searched_from_ = 0;  // where the remembered search started
  int found_ = -1;         // its answer
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_MAIL_WORD_CLOSE_FINDER_H_
