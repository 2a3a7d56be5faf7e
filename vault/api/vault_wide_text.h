// WideText: an 8-bit text argument of a VaultObject method converted to the
// engine's UTF-16 for one call, and freed with VaultApiFree when it goes. A
// password copy is zero-filled first, so it leaves no copy in freed memory.
//
// A plain value owned by one call on one thread.
#ifndef CORVENNA_VAULT_API_VAULT_WIDE_TEXT_H_
#define CORVENNA_VAULT_API_VAULT_WIDE_TEXT_H_

#include <cstdint>

#include "foundation/base/zero_memory.h"
#include "vault/api/vault_c_api.h"

namespace corvenna {

class WideText {
 public:
  enum class Kind { kPlain, kPassword };

  explicit WideText(Kind kind = Kind::kPlain) : kind_(kind) {}
  ~WideText() {
    if (kind_ == Kind::kPassword && text_ != nullptr) WipeMemory(text_, bytes_);
    VaultApiFree(text_);
  }
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;

  // 0 or the conversion's code. A null text gives the engine's -24.
  int Convert(const char* text) { return VaultApiTextFromLocale(text, &text_, &bytes_, 1); }
  // As Convert, but a null or empty text is none: get() stays null (an
  // absent password).
  int ConvertOptional(const char* text) {
    return text == nullptr || *text == 0 ? 0 : Convert(text);
  }

  const char16_t* get() const { return text_; }
  // Bytes without the terminator.
  uint32_t length() const { return bytes_ >= sizeof(char16_t) ? bytes_ - sizeof(char16_t) : 0; }

 private:
  Kind kind_;
  char16_t* text_ = nullptr;
  uint32_t bytes_ = 0;  // with the terminator
};

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_WIDE_TEXT_H_
