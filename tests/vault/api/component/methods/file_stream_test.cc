// VaultFileStream: the handle model through the Stream interface, the
// stream's last error, closed streams (by their own Close, by the vault's
// Close, by a close the engine fails) and streams that outlive their vault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/vault/api/c_interface/c_interface_fixture.h"
#include "tests/vault/api/c_interface/handle_model.h"
#include "tests/vault/api/component/methods/methods_fixture.h"

namespace corvenna {
namespace methods_test {
namespace {

using c_interface_test::HandleModel;
using c_interface_test::HandleOps;

// The model's operations through a Stream. After every call the stream's
// last error must be the call's result, with the vault text.
class StreamOps : public HandleOps {
 public:
  explicit StreamOps(Stream* stream) : stream_(stream) {}

  // The model counts positions unsigned and the stream reports them signed, so the value is cast
  // on the way out. Because moved starts at -7, a Seek that leaves it unwritten shows up as a
  // position near 2^64 and cannot pass for a real one.
  int Seek(int64_t offset, uint32_t origin, uint64_t* position) override {
    int64_t moved = -7;
    int result = Checked(stream_->Seek(offset, static_cast<Stream::Origin>(origin), &moved));
    *position = static_cast<uint64_t>(moved);
    return result;
  }
  // The position comes back as the return value, so it goes through Value and not Checked.
  int GetPosition(uint64_t* position) override { return Value(stream_->GetPosition(), position); }
  // The count starts at -1, which becomes 4294967295 for the model if Read returns without writing
  // it. Write below uses the same marker.
  int Read(void* buffer, uint32_t count, uint32_t* done) override {
    int got = -1;
    int result = Checked(stream_->Read({static_cast<std::byte*>(buffer), count}, &got));
    *done = static_cast<uint32_t>(got);
    return result;
  }
  int Write(const void* buffer, uint32_t count, uint32_t* done) override {
    int put = -1;
    int result = Checked(stream_->Write({static_cast<const std::byte*>(buffer), count}, &put));
    *done = static_cast<uint32_t>(put);
    return result;
  }
  int GetSize(uint64_t* size) override { return Value(stream_->GetLength(), size); }
  int SetSize(uint64_t size) override {
    return Checked(stream_->SetLength(static_cast<int64_t>(size)));
  }
  // The stream has no call that cuts the file at the current position, so this is built from two:
  // with the position at 300, it becomes SetLength(300). If the position cannot be read, its error
  // is the result and the length is left alone.
  int SetEnd() override {
    int64_t position = stream_->GetPosition();
    return position < 0 ? stream_->GetLastErrorCode() : SetSize(static_cast<uint64_t>(position));
  }
  int Flush() override { return Checked(stream_->Flush()); }
  // A read at the end of the file is a success with nothing read on a stream, so the model is told
  // to expect 0 there.
  int EndOfFileResult() const override { return 0; }

 private:
  // Returns its argument, so a wrapper can check and pass on a result in one expression. It must
  // run before another call on the stream, which would replace the last error. Success requires a
  // null text, not an empty one.
  int Checked(int result) {
    EXPECT_EQ(stream_->GetLastErrorCode(), result);
    OwnedText text = result != 0 ? VaultErrorText(result) : nullptr;
    if (result == 0) {
      EXPECT_EQ(stream_->GetLastError(), nullptr);
    } else {
      EXPECT_STREQ(stream_->GetLastError(), text.get());
    }
    return result;
  }
  // For calls that return a value and signal failure by a negative one. The code is then available
  // only from the last error, and out stays unwritten. On success, Checked(0) confirms that the
  // call also cleared any error left by an earlier one.
  int Value(int64_t value, uint64_t* out) {
    if (value < 0) return stream_->GetLastErrorCode();
    Checked(0);
    *out = static_cast<uint64_t>(value);
    return 0;
  }

  // Not owned; the stream must outlive this object.
  Stream* stream_;
};

// The parameter is the vault's page size in bytes.
class StreamModelTest : public testing::TestWithParam<uint32_t> {};

TEST_P(StreamModelTest, EveryReadAgreesWithAHostFile) {
  uint32_t page_size = GetParam();
  // Each run takes a new seed, so repeated runs cover different operation sequences. It is printed
  // and put in the trace because a failing sequence can be repeated only with the same seed.
  uint32_t seed = std::random_device{}();
  std::cout << "seed " << seed << " page size " << page_size << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  ScratchDir scratch;
  c_interface_test::VaultOptions options;
  options.page_size = page_size;
  VaultContext* context = nullptr;
  ASSERT_EQ(c_interface_test::Create(scratch.File("v"), options, &context), kVaultOk);
  // Declared before the stream, so it is destroyed after it, even when an ASSERT leaves the test
  // early.
  c_interface_test::Vault vault(context);
  FileHandle* handle = nullptr;
  ASSERT_EQ(VaultApiCreateFile(context, u"/model", 1, 1, 0, 0, 1, 0, 0644, 0, 0, 0, nullptr, 0, 0,
                               0, 0, &handle),
            kVaultOk);
  // Built directly on an engine handle, with null as the first argument, so no VaultObject takes
  // part in this test.
  VaultFileStream stream(nullptr, handle, true, true);
  int host = open(scratch.File("host").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(host, 0);
  StreamOps ops(&stream);
  // The third argument follows the page size: 480 for pages of 512 bytes and 65504 for pages of
  // 65536.
  HandleModel model(&ops, host, page_size - 32, seed);
  // An ASSERT that fails inside Step returns only from the function it stands in, so the loop has
  // to ask for fatal failures itself. Otherwise the model would go on from a state that already
  // differs.
  for (int step = 0; step < c_interface_test::kHandleModelSteps && !HasFatalFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    model.Step();
  }
  // The stream is closed before the file is read again by its path, so the comparison covers what
  // is stored after the close.
  ASSERT_EQ(stream.Close(), 0);
  close(host);
  std::vector<uint8_t> expected = c_interface_test::ReadHostFile(scratch.File("host"));
  // The sizes are compared first, so a wrong length is reported as two numbers. The contents are
  // compared as one bool, which keeps the bytes out of the failure message.
  ASSERT_EQ(expected.size(), model.size());
  EXPECT_TRUE(c_interface_test::ReadWhole(context, u"/model") == expected);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, StreamModelTest, testing::Values(512u, 65536u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           // Test names may hold only letters, digits and underscores, giving
                           // page512 and page65536.
                           return "page" + std::to_string(info.param);
                         });

// Every operation of a stream that cannot be used, with what it answers.
struct UnusableCall {
  const char* name;
  // Returns the error code of the failed call. Calls that answer with a value or a bool are
  // translated: the expected failure gives the last error code, and an unexpected success gives 0,
  // which then differs from the code looked for.
  std::function<int(Stream*)> call;
};

// The lambdas hold their own copies of the buffer, since the local one is gone when the list is
// used. The Read entry is mutable because it reads into its copy.
std::vector<UnusableCall> UnusableCalls() {
  std::vector<std::byte> buffer(8);
  return {
      {"Read",
       [buffer](Stream* s) mutable {
         // Starts at 5 so that the 0 checked below must have been written by the failing call.
         // Write and Seek are checked in the same way.
         int done = 5;
         int result = s->Read(buffer, &done);
         EXPECT_EQ(done, 0);
         return result;
       }},
      {"Write",
       [buffer](Stream* s) {
         int done = 5;
         int result = s->Write(buffer, &done);
         EXPECT_EQ(done, 0);
         return result;
       }},
      {"Seek",
       [](Stream* s) {
         int64_t position = 5;
         int result = s->Seek(0, Stream::Origin::kEnd, &position);
         EXPECT_EQ(position, 0);
         return result;
       }},
      {"SetLength", [](Stream* s) { return s->SetLength(1); }},
      {"GetLength", [](Stream* s) { return s->GetLength() == -1 ? s->GetLastErrorCode() : 0; }},
      {"GetPosition", [](Stream* s) { return s->GetPosition() == -1 ? s->GetLastErrorCode() : 0; }},
      {"Supports",
       [](Stream* s) {
         // A working stream supports seeking even when opened for neither reading nor writing, so
         // false here comes from the stream being unusable.
         return s->Supports(Stream::Capability::kSeek) ? 0 : s->GetLastErrorCode();
       }},
      {"Flush", [](Stream* s) { return s->Flush(); }},
  };
}

// The code must not be 0, because the calls report an unexpected success as 0. On return the
// stream's last error is this code, left by the last call in the list.
void ExpectUnusable(Stream* stream, int code) {
  OwnedText text = VaultErrorText(code);
  for (const UnusableCall& call : UnusableCalls()) {
    SCOPED_TRACE(call.name);
    // Clears what the previous call left, so the code and text found afterwards were recorded by
    // this call.
    stream->SetLastError(0, nullptr);
    EXPECT_EQ(call.call(stream), code);
    EXPECT_EQ(stream->GetLastErrorCode(), code);
    EXPECT_STREQ(stream->GetLastError(), text.get());
  }
}

using StreamTest = OpenVaultTest;

TEST_F(StreamTest, ReadAtOrPastTheEndIsSuccessWithNothingRead) {
  StreamPtr stream = Create("/f");
  WriteAll(stream.get(), Bytes(10, 1));
  // With 10 bytes in the file these are the end itself, one byte past it and far past it. Seeking
  // there must succeed too, so only the read meets the end.
  for (int64_t position : {10, 11, 100000}) {
    SCOPED_TRACE(position);
    ASSERT_EQ(stream->Seek(position, Stream::Origin::kBegin, nullptr), 0);
    std::vector<std::byte> buffer(4);
    int done = 9;
    EXPECT_EQ(stream->Read(buffer, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(stream->GetLastErrorCode(), 0);
    EXPECT_EQ(stream->GetLastError(), nullptr);
  }
}

// The failed Seek also writes 0 over the 7 in position. GetLength then succeeds with 0 for the
// empty file, and that success alone must clear both the code and the text.
TEST_F(StreamTest, AFailureIsTheLastErrorUntilASuccess) {
  StreamPtr stream = Create("/f");
  int64_t position = 7;
  EXPECT_EQ(stream->Seek(-1, Stream::Origin::kBegin, &position), kVaultInvalidParameter);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(stream->GetLastErrorCode(), kVaultInvalidParameter);
  EXPECT_STREQ(stream->GetLastError(), "Invalid parameter");
  EXPECT_EQ(stream->GetLength(), 0);
  EXPECT_EQ(stream->GetLastErrorCode(), 0);
  EXPECT_EQ(stream->GetLastError(), nullptr);
}

TEST_F(StreamTest, CapabilitiesFollowTheAccessAndTheVault) {
  Create("/f");
  Stream* raw = nullptr;
  // The two numbers after the mode are read and write access, as the capabilities below show: 1, 0
  // can read but not write, and 0, 0 further down can do neither but still seeks.
  ASSERT_EQ(vault_.OpenFile("/f", 3, 1, 0, nullptr, raw), 0);
  StreamPtr reader(raw);
  EXPECT_TRUE(reader->Supports(Stream::Capability::kRead));
  EXPECT_FALSE(reader->Supports(Stream::Capability::kWrite));
  EXPECT_TRUE(reader->Supports(Stream::Capability::kSeek));
  EXPECT_FALSE(reader->Supports(static_cast<Stream::Capability>(7)));
  // Flushing a stream that cannot write asks nothing of the engine, even
  // once it is closed.
  ASSERT_EQ(reader->Close(), 0);
  EXPECT_EQ(reader->Flush(), 0);

  ASSERT_EQ(vault_.OpenFile("/f", 3, 0, 0, nullptr, raw), 0);
  StreamPtr neither(raw);
  EXPECT_FALSE(neither->Supports(Stream::Capability::kRead));
  EXPECT_TRUE(neither->Supports(Stream::Capability::kSeek));
}

TEST_F(StreamTest, AReadOnlyVaultGivesStreamsThatCannotWrite) {
  Create("/f");
  // The fixture hands over an open vault, so it is closed, marked read-only and opened again. The
  // file has to be created before that, while the vault still takes writes.
  ASSERT_EQ(vault_.Close(0), 0);
  ASSERT_EQ(vault_.SetReadOnly(1), 0);
  ASSERT_EQ(vault_.Open(2, 1), 0);
  Stream* raw = nullptr;
  ASSERT_EQ(vault_.OpenFile("/f", 3, 1, 0, nullptr, raw), 0);
  StreamPtr stream(raw);
  EXPECT_FALSE(stream->Supports(Stream::Capability::kWrite));
  // OpenRootStream takes no access arguments, so the caller has no say in what this stream can do.
  ASSERT_EQ(vault_.OpenRootStream(raw), 0);
  StreamPtr root(raw);
  EXPECT_TRUE(root->Supports(Stream::Capability::kRead));
  EXPECT_FALSE(root->Supports(Stream::Capability::kWrite));
}

// Both closes return 0. Only the last error tells them apart: 0 after the first, the closed code
// after the second.
TEST_F(StreamTest, ClosedTwiceTheSecondCloseSaysClosed) {
  StreamPtr stream = Create("/f");
  WriteAll(stream.get(), Bytes(100, 2));
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(stream->GetLastErrorCode(), 0);
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(stream->GetLastErrorCode(), kVaultFileClosedUnexpectedly);
  EXPECT_STREQ(stream->GetLastError(), "File closed unexpectedly; handle no longer valid");
  ExpectUnusable(stream.get(), kVaultFileClosedUnexpectedly);
}

// A stream that never had a handle answers EBADF, not the closed code, and its text is the
// system's own message. Close still returns 0.
TEST(StreamWithoutHandleTest, EveryCallGivesBadDescriptor) {
  VaultFileStream stream(nullptr, nullptr, true, true);
  ExpectUnusable(&stream, EBADF);
  EXPECT_EQ(stream.Close(), 0);
  EXPECT_EQ(stream.GetLastErrorCode(), EBADF);
  EXPECT_STREQ(stream.GetLastError(), strerror(EBADF));
}

TEST_F(StreamTest, TheVaultsCloseClosesEveryListedStream) {
  StreamPtr first = Create("/a");
  StreamPtr second = Create("/b");
  std::vector<std::byte> data = Bytes(70000, 3);
  WriteAll(first.get(), data);
  WriteAll(second.get(), Bytes(10, 4));
  ASSERT_EQ(vault_.CountStreams(), 2);

  ASSERT_EQ(vault_.Close(0), 0);
  EXPECT_EQ(vault_.CountStreams(), 2);  // closed, still listed
  ExpectUnusable(first.get(), kVaultFileClosedUnexpectedly);
  ExpectUnusable(second.get(), kVaultFileClosedUnexpectedly);
  // Closing a stream that the vault has already closed still returns 0 and does not take it off
  // the list. Deleting the stream does, which is why the count falls to 1 after the reset below.
  EXPECT_EQ(first->Close(), 0);
  second.reset();
  EXPECT_EQ(vault_.CountStreams(), 1);

  // What the streams wrote was closed into the vault.
  ASSERT_EQ(vault_.Open(2, 1), 0);
  Stream* raw = nullptr;
  ASSERT_EQ(vault_.OpenFile("/a", 2, 1, 0, nullptr, raw), 0);
  StreamPtr again(raw);
  EXPECT_TRUE(ReadAll(again.get()) == data);
  // A closed stream from before the reopening can still be deleted. The one left in the count is
  // the stream just opened.
  first.reset();
  EXPECT_EQ(vault_.CountStreams(), 1);
}

TEST(StreamOutlivingItsVaultTest, ADeletedVaultLeavesItsStreamsClosedAndHarmless) {
  ScratchDir scratch;
  // Held by pointer so that the vault can be destroyed while its streams are still alive.
  auto vault = std::make_unique<VaultObject>();
  ASSERT_EQ(OpenNew(vault.get(), scratch.File("v")), 0);
  Stream* raw = nullptr;
  ASSERT_EQ(vault->OpenFile("/f", 1, 1, 1, nullptr, raw), 0);
  StreamPtr stream(raw);
  Stream* other_raw = nullptr;
  ASSERT_EQ(vault->OpenFile("/g", 1, 1, 1, nullptr, other_raw), 0);
  StreamPtr closed_first(other_raw);
  // Closed but not deleted, so the vault's destructor meets one stream that is open and one that
  // is already closed.
  ASSERT_EQ(closed_first->Close(), 0);
  WriteAll(stream.get(), Bytes(5000, 5));

  vault.reset();
  ExpectUnusable(stream.get(), kVaultFileClosedUnexpectedly);
  stream.reset();  // reaches no freed vault (AddressSanitizer)
  closed_first.reset();
}

// A close whose last write the storage refuses: the engine frees the
// handle all the same, so the stream stays closed and never closes it again.
TEST(StreamCloseFailureTest, AFailedCloseLeavesTheStreamClosed) {
  // Declared first and so destroyed last, after the vault and the stream that work on it.
  TestHookStore store;
  c_interface_test::VaultOptions options;
  VaultContext* context = nullptr;
  ASSERT_EQ(c_interface_test::CreateHooks(&store, u"v", options, &context), kVaultOk);
  c_interface_test::Vault vault(context);
  FileHandle* handle = nullptr;
  ASSERT_EQ(VaultApiCreateFile(context, u"/f", 1, 1, 0, 0, 1, 0, 0644, 0, 0, 0, nullptr, 0, 0, 0, 0,
                               &handle),
            kVaultOk);
  auto stream = std::make_unique<VaultFileStream>(nullptr, handle, true, true);
  WriteAll(stream.get(), Bytes(300000, 6));
  // Set only after WriteAll, so that the refusal falls in the close and not in the writes before
  // it.
  store.write_error = EIO;
  int result = stream->Close();
  // Guards the premise: if everything had already reached the storage, Close would succeed and the
  // checks below would say nothing about a failed close.
  ASSERT_NE(result, 0) << "the storage refused no write during the close";
  EXPECT_EQ(stream->GetLastErrorCode(), result);
  OwnedText text = VaultErrorText(result);
  EXPECT_STREQ(stream->GetLastError(), text.get());
  // The storage works again from here, so the closed code given next comes from the stream's own
  // state and not from another refused write.
  store.write_error = 0;
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(stream->GetLastErrorCode(), kVaultFileClosedUnexpectedly);
  ExpectUnusable(stream.get(), kVaultFileClosedUnexpectedly);
  stream.reset();  // no second engine close (AddressSanitizer)
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
