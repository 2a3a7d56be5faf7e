#include "vault/api/query_parser.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "vault/api/query_eval.h"
#include "vault/storage/ustring.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr char16_t kAnyBlanks = 0xFFFF;

// In match order: two-word names before their first words, longer symbols
// before their prefixes.
constexpr QueryOperator kOperators[] = {
    {u"not\uFFFFlike", QueryNotLike, 2, 3},
    {u"is\uFFFFnot", QueryIsNot, 2, 3},
    {u"escape", QueryEscape, 2, 0},
    {u"like", QueryLike, 2, 3},
    {u"not", QueryNot, 1, 0},
    {u"and", QueryAnd, 2, 5},
    {u"is", QueryIs, 2, 3},
    {u"==", QueryEqual, 2, 3},
    {u"!=", QueryNotEqual, 2, 3},
    {u"<>", QueryNotEqual, 2, 3},
    {u">=", QueryGreaterOrEqual, 2, 3},
    {u"<=", QueryLessOrEqual, 2, 3},
    {u"or", QueryOr, 2, 6},
    {u"-", QueryNegate, 1, 0},
    {u"-", QuerySubtract, 2, 2},
    {u"+", QueryAdd, 2, 2},
    {u"*", QueryMultiply, 2, 1},
    {u"/", QueryDivide, 2, 1},
    {u"=", QueryEqual, 2, 3},
    {u">", QueryGreater, 2, 3},
    {u"<", QueryLess, 2, 3},
    {u"!", QueryNot, 1, 0},
    {u"~", QueryNot, 1, 0},
    {u"&", QueryAnd, 2, 5},
    {u"|", QueryOr, 2, 6},
    {u"D", QueryTextToDateTime, 1, 0},
    {nullptr, nullptr, 0, 0},
};

bool EndsIdentifier(char16_t unit) {
  return QueryIsBlank(unit) || UStrFindChar(u"+-/*=<>,.()%^!|&~?", unit) != nullptr;
}

// Quotes too may follow a name: D'2024-01-01' applies "D" to a literal.
bool ContinuesIdentifier(char16_t unit) {
  return !EndsIdentifier(unit) && unit != u'\'' && unit != u'"';
}

bool IsLetter(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

// Where name stands at text[position], the position after it, else 0.
size_t MatchName(const char16_t* name, const char16_t* text, size_t position) {
  for (; *name != 0; ++name) {
    if (*name == kAnyBlanks) {
      while (text[position] != 0 && QueryIsBlank(text[position])) ++position;
    } else if (text[position] != 0 && UStrFoldChar(text[position]) == UStrFoldChar(*name)) {
      ++position;
    } else {
      return 0;
    }
  }
  if (IsLetter(name[-1]) && ContinuesIdentifier(text[position])) return 0;
  return position;
}

// A small stack of trivially copyable items that reports memory exhaustion
// instead of throwing.
template <typename T>
class Stack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Stack() = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() { free(items_); }

  bool Push(const T& item) {
    if (size_ == capacity_ && !Grow()) return false;
    items_[size_++] = item;
    return true;
  }
  T Pop() { return items_[--size_]; }
  T& Top() { return items_[size_ - 1]; }
  T& operator[](size_t index) { return items_[index]; }
  size_t size() const { return size_; }

 private:
  bool Grow() {
    const size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    void* grown = realloc(items_, capacity * sizeof(T));
    if (grown == nullptr) return false;
    items_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }

  T* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

void FreeNode(QueryNode* node) {
  QueryValueClear(&node->result);
  free(node->name);
  free(node->operands);
  free(node->arguments);
  free(node);
}

void Unlink(QueryParser* state, QueryNode* node) {
  (node->previous != nullptr ? node->previous->next : state->head) = node->next;
  (node->next != nullptr ? node->next->previous : state->tail) = node->previous;
}

void Append(QueryParser* state, QueryNode* node) {
  node->previous = state->tail;
  (state->tail != nullptr ? state->tail->next : state->head) = node;
  state->tail = node;
}

// A new node at the end of the list, with room for its operands.
QueryNode* CreateNode(QueryParser* state, uint32_t kind, uint32_t operand_count) {
  auto* node = static_cast<QueryNode*>(calloc(1, sizeof(QueryNode)));
  if (node == nullptr) return nullptr;
  node->kind = kind;
  node->operand_count = operand_count;
  if (operand_count != 0) {
    node->operands = static_cast<QueryNode**>(calloc(operand_count, sizeof(QueryNode*)));
    if (node->operands == nullptr) {
      free(node);
      return nullptr;
    }
  }
  Append(state, node);
  return node;
}

void AdoptOperand(QueryNode* node, uint32_t index, QueryNode* operand) {
  node->operands[index] = operand;
  operand->parent = node;
}

bool AllOperandsConstant(const QueryNode* node) {
  for (uint32_t i = 0; i < node->operand_count; ++i) {
    if (node->operands[i]->kind != kQueryNodeConstant) return false;
  }
  return true;
}

// Evaluates a node over constants once and turns it into a constant; the
// operands, needed no longer, leave the list.
int FoldNode(QueryParser* state, QueryNode* node) {
  const int result = QueryEvaluateNode(node);
  if (result != kVaultOk) return result;
  for (uint32_t i = 0; i < node->operand_count; ++i) {
    Unlink(state, node->operands[i]);
    FreeNode(node->operands[i]);
  }
  free(node->operands);
  free(node->arguments);
  node->operands = nullptr;
  node->arguments = nullptr;
  node->operand_count = 0;
  node->kind = kQueryNodeConstant;
  node->flags |= kQueryNodeFolded;
  return kVaultOk;
}

// Operands precede their users, so one pass folds whole subexpressions.
int FoldConstants(QueryParser* state) {
  for (QueryNode* node = state->head; node != nullptr; node = node->next) {
    if (node->kind != kQueryNodeOperator && node->kind != kQueryNodeFunction) continue;
    if (!AllOperandsConstant(node)) continue;
    const int result = FoldNode(state, node);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

int ResolverError(int code) {
  return code == kVaultOutOfMemory ? code : kVaultInvalidParameter;
}

void ReleaseBinding(QueryBinding* binding) {
  QueryValueClear(&binding->value);
  free(binding->name);
  binding->name = nullptr;
}

struct PendingOperator {
  const QueryOperator* op;
  bool prefix;
};

// The whole text, a parenthesis, or one argument of a function call.
struct Frame {
  char16_t closer;  // 0 for the end of the text
  size_t operand_base;
  size_t operator_base;
  QueryBinding call;  // argument frames: the function being called
  uint32_t argument;
};

// One run of the parser over a text: the operands, operators and frames
// not yet reduced. Nodes are in the state's list from their creation, so a
// failed run leaves them for QueryParserFree.
class ParseRun {
 public:
  ParseRun(QueryParser* state, const char16_t* text) : state_(state), text_(text) {}
  ParseRun(const ParseRun&) = delete;
  ParseRun& operator=(const ParseRun&) = delete;
  ~ParseRun() {
    for (size_t i = 0; i < frames_.size(); ++i) ReleaseBinding(&frames_[i].call);
  }

  int Run();

 private:
  int OpenFrame(char16_t closer, const QueryBinding& call, uint32_t argument);
  int ReadOperand();
  int ReadIdentifier();
  int ReadFunctionCall(QueryBinding* call);
  int PushConstant(QueryValue* value);
  int CompleteOperand(QueryNode* operand);
  int ReadBinaryOperator();
  int Reduce();
  int ReduceFrame();
  int CloseFrame(bool* finished);
  int FinishCall(const QueryBinding& call);

  void SkipBlanks() {
    while (text_[position_] != 0 && QueryIsBlank(text_[position_])) ++position_;
  }
  size_t FrameOperators() { return operators_.size() - frames_.Top().operator_base; }

  QueryParser* state_;
  const char16_t* text_;
  size_t position_ = 0;
  bool expect_operand_ = true;
  Stack<QueryNode*> operands_;
  Stack<PendingOperator> operators_;
  Stack<Frame> frames_;
};

int ParseRun::Run() {
  int result = OpenFrame(0, QueryBinding{}, 0);
  for (bool finished = false; result == kVaultOk && !finished;) {
    SkipBlanks();
    if (expect_operand_) {
      result = ReadOperand();
    } else if (text_[position_] == frames_.Top().closer) {
      result = CloseFrame(&finished);
    } else {
      result = ReadBinaryOperator();
    }
  }
  return result;
}

int ParseRun::OpenFrame(char16_t closer, const QueryBinding& call, uint32_t argument) {
  const Frame frame{closer, operands_.size(), operators_.size(), call, argument};
  if (!frames_.Push(frame)) return kVaultOutOfMemory;
  expect_operand_ = true;
  return kVaultOk;
}

// One prefix operator at most, then '(', a literal or an identifier.
int ParseRun::ReadOperand() {
  if (const QueryOperator* prefix = QueryMatchOperator(text_, &position_, 1)) {
    if (!operators_.Push({prefix, true})) return kVaultOutOfMemory;
    SkipBlanks();
  }
  const char16_t unit = text_[position_];
  if (unit == u'(') {
    ++position_;
    return OpenFrame(u')', QueryBinding{}, 0);
  }
  QueryValue value{};
  if (unit >= u'0' && unit <= u'9') {
    const int result = QueryLexNumber(text_, &position_, 0, &value.integer);
    if (result != kVaultOk) return result;
    value.kind = kQueryInteger;
    return PushConstant(&value);
  }
  if (unit == u'\'' || unit == u'"') {
    const int result = QueryLexString(text_, &position_, &value);
    if (result != kVaultOk) return result;
    return PushConstant(&value);
  }
  return ReadIdentifier();
}

// Takes over the value's string.
int ParseRun::PushConstant(QueryValue* value) {
  QueryNode* node = CreateNode(state_, kQueryNodeConstant, 0);
  if (node == nullptr) {
    QueryValueClear(value);
    return kVaultOutOfMemory;
  }
  node->result = *value;
  return CompleteOperand(node);
}

int ParseRun::ReadIdentifier() {
  const size_t start = position_;
  while (!EndsIdentifier(text_[position_])) ++position_;
  if (position_ == start) return kVaultInvalidParameter;
  QueryValue identifier{};
  if (QueryValueSetString(&identifier, text_ + start, position_ - start) != kVaultOk)
    return kVaultOutOfMemory;
  QueryBinding binding{};
  int result = QueryResolveIdentifier(state_, identifier.string, &binding);
  QueryValueClear(&identifier);
  if (result != kVaultOk) {
    ReleaseBinding(&binding);
    return result;
  }
  if (binding.kind == kQueryBindConstant) {
    free(binding.name);
    return PushConstant(&binding.value);
  }
  QueryValueClear(&binding.value);
  if (binding.kind == kQueryBindFunction) return ReadFunctionCall(&binding);
  if (binding.kind != kQueryBindAttribute || binding.callback == nullptr) {
    free(binding.name);
    return kVaultInvalidParameter;
  }
  QueryNode* node = CreateNode(state_, kQueryNodeAttribute, 0);
  if (node == nullptr) {
    free(binding.name);
    return kVaultOutOfMemory;
  }
  node->name = binding.name;
  node->data = binding.data;
  node->callback = binding.callback;
  return CompleteOperand(node);
}

// '(' after the name, then exactly the function's count of arguments, each
// in a frame that ends at ',' (the last at ')').
int ParseRun::ReadFunctionCall(QueryBinding* call) {
  SkipBlanks();
  if (call->callback == nullptr || text_[position_] != u'(') {
    ReleaseBinding(call);
    return kVaultInvalidParameter;
  }
  ++position_;
  if (call->argument_count != 0) {
    const int result = OpenFrame(call->argument_count == 1 ? u')' : u',', *call, 0);
    if (result != kVaultOk) ReleaseBinding(call);
    return result;
  }
  SkipBlanks();
  if (text_[position_] != u')') {
    ReleaseBinding(call);
    return kVaultInvalidParameter;
  }
  ++position_;
  return FinishCall(*call);
}

// Applies a pending prefix operator of the operand first.
int ParseRun::CompleteOperand(QueryNode* operand) {
  if (FrameOperators() != 0 && operators_.Top().prefix) {
    QueryNode* node = CreateNode(state_, kQueryNodeOperator, 1);
    if (node == nullptr) return kVaultOutOfMemory;
    node->op = operators_.Pop().op;
    AdoptOperand(node, 0, operand);
    operand = node;
  }
  if (!operands_.Push(operand)) return kVaultOutOfMemory;
  expect_operand_ = false;
  return kVaultOk;
}

// Operators pending in this frame that bind at least as tightly go first,
// so equal classes associate to the left.
int ParseRun::ReadBinaryOperator() {
  const QueryOperator* op = QueryMatchOperator(text_, &position_, 2);
  if (op == nullptr) return kVaultInvalidParameter;
  while (FrameOperators() != 0 && operators_.Top().op->precedence <= op->precedence) {
    const int result = Reduce();
    if (result != kVaultOk) return result;
  }
  if (!operators_.Push({op, false})) return kVaultOutOfMemory;
  expect_operand_ = true;
  return kVaultOk;
}

// The top binary operator applied to the top two operands.
int ParseRun::Reduce() {
  QueryNode* node = CreateNode(state_, kQueryNodeOperator, 2);
  if (node == nullptr) return kVaultOutOfMemory;
  node->op = operators_.Pop().op;
  QueryNode* right = operands_.Pop();
  AdoptOperand(node, 0, operands_.Pop());
  AdoptOperand(node, 1, right);
  return operands_.Push(node) ? kVaultOk : kVaultOutOfMemory;
}

int ParseRun::ReduceFrame() {
  while (FrameOperators() != 0) {
    const int result = Reduce();
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

int ParseRun::CloseFrame(bool* finished) {
  int result = ReduceFrame();
  if (result != kVaultOk) return result;
  Frame frame = frames_.Pop();
  if (frame.closer == 0) {
    *finished = true;
    return kVaultOk;
  }
  ++position_;
  if (frame.call.kind != kQueryBindFunction) return CompleteOperand(operands_.Pop());
  const uint32_t next = frame.argument + 1;
  if (next == frame.call.argument_count) return FinishCall(frame.call);
  result = OpenFrame(next + 1 == frame.call.argument_count ? u')' : u',', frame.call, next);
  if (result != kVaultOk) ReleaseBinding(&frame.call);
  return result;
}

// The call node over the arguments that its frames left, in order.
int ParseRun::FinishCall(const QueryBinding& call) {
  const uint32_t count = call.argument_count;
  QueryNode* node = CreateNode(state_, kQueryNodeFunction, count);
  if (node == nullptr) {
    free(call.name);
    return kVaultOutOfMemory;
  }
  node->name = call.name;
  node->data = call.data;
  node->callback = call.callback;
  if (count != 0) {
    node->arguments = static_cast<const QueryValue**>(calloc(count, sizeof(QueryValue*)));
    if (node->arguments == nullptr) return kVaultOutOfMemory;
  }
  for (uint32_t i = count; i-- > 0;) {
    AdoptOperand(node, i, operands_.Pop());
    node->arguments[i] = &node->operands[i]->result;
  }
  return CompleteOperand(node);
}

bool IsKeyword(const char16_t* identifier, const char16_t* keyword) {
  return UStrCompareNoCase(identifier, keyword) == 0;
}

void BindFunction(QueryBinding* binding, uint32_t argument_count, QueryCallback callback) {
  binding->kind = kQueryBindFunction;
  binding->argument_count = argument_count;
  binding->callback = callback;
}

void BindAttribute(QueryBinding* binding, QueryCallback callback) {
  binding->kind = kQueryBindAttribute;
  binding->callback = callback;
}

// A keyword's binding; false for any other identifier.
bool ResolveKeyword(const char16_t* identifier, QueryBinding* binding) {
  if (IsKeyword(identifier, u"NULL")) {
    binding->kind = kQueryBindConstant;
  } else if (IsKeyword(identifier, u"True") || IsKeyword(identifier, u"False")) {
    binding->kind = kQueryBindConstant;
    QueryValueSetBoolean(&binding->value, IsKeyword(identifier, u"True"));
  } else if (IsKeyword(identifier, u"Now")) {
    BindAttribute(binding, QueryNowGetter);
  } else if (IsKeyword(identifier, u"Today")) {
    BindAttribute(binding, QueryTodayGetter);
  } else if (IsKeyword(identifier, u"IsNull")) {
    BindFunction(binding, 1, QueryIsNullFunction);
  } else if (IsKeyword(identifier, u"IsNotNull")) {
    BindFunction(binding, 1, QueryIsNotNullFunction);
  } else if (IsKeyword(identifier, u"Min")) {
    BindFunction(binding, 2, QueryMinFunction);
  } else if (IsKeyword(identifier, u"Max")) {
    BindFunction(binding, 2, QueryMaxFunction);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void QueryParserInit(QueryParser* state, void* resolver_data, QueryResolver resolver) {
  *state = QueryParser{};
  state->resolver_data = resolver_data;
  state->resolver = resolver;
}

int QueryParse(QueryParser* state, const char16_t* text) {
  QueryParserFree(state);
  if (text == nullptr) return kVaultInvalidParameter;
  int result = ParseRun(state, text).Run();
  if (result == kVaultOk) result = FoldConstants(state);
  if (result != kVaultOk) QueryParserFree(state);
  return result;
}

void QueryParserFree(QueryParser* state) {
  for (QueryNode* node = state->head; node != nullptr;) {
    QueryNode* next = node->next;
    FreeNode(node);
    node = next;
  }
  state->head = nullptr;
  state->tail = nullptr;
}

int QueryResolveIdentifier(const QueryParser* state, const char16_t* identifier,
                           QueryBinding* binding) {
  *binding = QueryBinding{};
  if (ResolveKeyword(identifier, binding)) return kVaultOk;
  if (state->resolver == nullptr) return kVaultInvalidParameter;
  const int result = state->resolver(state->resolver_data, identifier, binding);
  return result == kVaultOk ? kVaultOk : ResolverError(result);
}

const QueryOperator* QueryMatchOperator(const char16_t* text, size_t* position,
                                        uint32_t operand_count) {
  for (const QueryOperator* op = kOperators; op->name != nullptr; ++op) {
    if (op->operand_count != operand_count) continue;
    const size_t end = MatchName(op->name, text, *position);
    if (end != 0) {
      *position = end;
      return op;
    }
  }
  return nullptr;
}

int QueryLexString(const char16_t* text, size_t* position, QueryValue* out) {
  const char16_t quote = text[*position];
  const char16_t* closing = UStrFindChar(text + *position + 1, quote);
  if (closing == nullptr) return kVaultInvalidParameter;
  const char16_t* start = text + *position + 1;
  const int result = QueryValueSetString(out, start, static_cast<size_t>(closing - start));
  if (result == kVaultOk) *position = static_cast<size_t>(closing - text) + 1;
  return result;
}

}  // namespace corvenna
