/*
 * Moves audio samples through a named pipe in fixed-size messages and tests both ends. In the
 * reader role a thread fills the object's ring from the pipe and Read empties it; in the writer
 * role Write fills the ring and a thread sends its contents to as many as five connected servers.
 * The tests play the opposite end with plain Win32 handles or join a writer to two readers. Init
 * comes before StartThread, and StopThread should end the thread through its kill event. Captured
 * trace text shows what the threads have done.
 */
#include "engine/KORNamedPipeAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/ScopedHandle.h"
#include "tests/support/OtherOwnerSecurity.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/WaitUntil.h"

// These tests use the fixed pipe name; CTest runs them under one resource lock.

namespace {

constexpr const wchar_t* kPipe = L"\\\\.\\pipe\\KORAPOCapturePipe";
constexpr DWORD kMessageBytes = sizeof(PipeAudioMessage);
// Long enough for any wait of the code under test to pass many times over;
// only a failing test waits this long.
constexpr int kPatienceMs = 5000;

// Fills the whole sample array whatever count says, so a message with a count of 100000 still has
// its full size and differs from a good one in that field alone.
PipeAudioMessage Message(uint32_t count, uint32_t rate, float base) {
    PipeAudioMessage message = {};
    message.count = count;
    message.rate = rate;
    for (uint32_t i = 0; i < PipeAudioMessage::kMaxSamples; ++i) message.samples[i] = base + static_cast<float>(i);
    return message;
}

// Gives the samples that a Message of the same count and base carries, so a received stream can be
// compared as a whole. The values are small whole numbers, which float holds exactly.
std::vector<float> Ramp(uint32_t count, float base) {
    std::vector<float> samples(count);
    for (uint32_t i = 0; i < count; ++i) samples[i] = base + static_cast<float>(i);
    return samples;
}

// A plain client of the pipe, as any program could be.
class RawClient {
public:
    // Retries because the reader's thread creates the pipe some time after StartThread returns,
    // and opening fails until an instance is free.
    bool Connect() {
        return WaitUntil([this] {
            pipe_.reset(CreateFileW(kPipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            return pipe_.is_valid();
        });
    }
    bool Send(const void* bytes, DWORD count) {
        DWORD written = 0;
        return WriteFile(pipe_.get(), bytes, count, &written, nullptr) && written == count;
    }
    bool Send(const PipeAudioMessage& message) { return Send(&message, kMessageBytes); }
    void Close() { pipe_.reset(); }

private:
    ScopedHandle pipe_;
};

// Collects what a reader's ring receives until count samples are there.
std::vector<float> Collect(KORNamedPipeAudio& reader, size_t count, int ms = kPatienceMs) {
    // Read may hand over less than a message, so the pieces are joined until count is reached. On
    // a time-out the shorter result is returned and the caller's comparison fails. Samples beyond
    // count are kept too, so unexpected extra audio also breaks the comparison.
    std::vector<float> collected;
    float buffer[4096];
    WaitUntil(
        [&] {
            const uint32_t n = reader.Read(buffer, 4096);
            collected.insert(collected.end(), buffer, buffer + n);
            return collected.size() >= count;
        },
        ms);
    return collected;
}

// Nothing more arrives within a while (the reader wakes every 100 ms).
bool StaysEmpty(KORNamedPipeAudio& reader) {
    // Spans about three wake-ups of the reader, enough for a late message to reach the ring.
    Sleep(300);
    float buffer[16];
    return reader.Read(buffer, 16) == 0;
}

class KORNamedPipeAudioReaderTest : public ::testing::Test {
protected:
    void StartReader(uint32_t rate) {
        reader_.Init(nullptr, rate, KORNamedPipeAudio::kRoleServerReader);
        ASSERT_TRUE(reader_.StartThread());
    }
    // Also runs after tests that stopped the reader themselves, so a second StopThread has to
    // answer true. The trace count catches a thread that was terminated instead of leaving by
    // itself.
    void TearDown() override {
        EXPECT_TRUE(reader_.StopThread());
        EXPECT_EQ(capture_.Count("Thread manually terminated"), 0u);
    }

    // Declared before the reader, so it is destroyed after it and still captures traces from the
    // reader's shutdown.
    TraceCapture capture_;
    KORNamedPipeAudio reader_;
};

// The struct travels as raw bytes, so its layout is the protocol between the two ends: two 4-byte
// fields and 480 floats make 8 + 1920 = 1928.
TEST(KORNamedPipeAudioTest, MessageIs1928Bytes) {
    EXPECT_EQ(sizeof(PipeAudioMessage), 1928u);
    EXPECT_EQ(offsetof(PipeAudioMessage, count), 0u);
    EXPECT_EQ(offsetof(PipeAudioMessage, rate), 4u);
    EXPECT_EQ(offsetof(PipeAudioMessage, samples), 8u);
}

// Works on the ring alone, with no thread started. Of 5000 samples offered the first 3840 are
// taken, as many as eight full messages hold, and the other 1160 are not stored. A full ring
// refuses new samples instead of overwriting unread ones.
TEST(KORNamedPipeAudioTest, RingTakesAtMost3840AndKeepsTheOldest) {
    KORNamedPipeAudio pipe;
    pipe.Init(nullptr, 16000, KORNamedPipeAudio::kRoleClientWriter);
    const std::vector<float> samples = Ramp(5000, 0.0f);
    EXPECT_EQ(pipe.Write(samples.data(), 5000), 3840u);
    EXPECT_EQ(pipe.Write(samples.data(), 10), 0u) << "full: the newest are lost";
    std::vector<float> read(5000);
    EXPECT_EQ(pipe.Read(read.data(), 5000), 3840u);
    EXPECT_EQ(read[0], 0.0f);
    EXPECT_EQ(read[3839], 3839.0f);

    EXPECT_EQ(pipe.Write(samples.data(), 100), 100u);
    pipe.Init(nullptr, 16000, KORNamedPipeAudio::kRoleClientWriter);
    EXPECT_EQ(pipe.Read(read.data(), 100), 0u) << "Init empties the ring";
    EXPECT_TRUE(pipe.StopThread()) << "no thread, no instance";
}

struct AcceptCase {
    const char* name;
    uint32_t pipeRate;
    uint32_t count;
    uint32_t rate;
    // The answer of AcceptMessage, which is separate from storing: a message at another rate is
    // well formed and answers true, yet stores 0 samples.
    bool wellFormed;
    uint32_t stored;
    // A pipe rate of 0 becomes the rate of the first well-formed message and stays 0 after a
    // refused one.
    uint32_t rateAfter;
};

// Lets GoogleTest print the case's name in its output instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const AcceptCase& c) { return out << c.name; }

// The limits are tested on both sides: a count of 480 passes and 481 fails, and rates from 8000 to
// 192000 pass while 7999 and 192001 fail. The count 2^32-1 would be -1 if read as signed and would
// slip under a plain upper limit.
const AcceptCase kAcceptCases[] = {
    {"full message", 16000, 480, 16000, true, 480, 16000},
    {"empty message", 16000, 0, 16000, true, 0, 16000},
    {"other rate dropped", 16000, 480, 44100, true, 0, 16000},
    {"first rate adopted", 0, 100, 44100, true, 100, 44100},
    {"lowest rate", 0, 10, 8000, true, 10, 8000},
    {"highest rate", 0, 10, 192000, true, 10, 192000},
    {"count 481", 16000, 481, 16000, false, 0, 16000},
    {"count 100000", 16000, 100000, 16000, false, 0, 16000},
    {"count 2^32-1", 16000, 0xFFFFFFFF, 16000, false, 0, 16000},
    {"rate 0", 0, 10, 0, false, 0, 0},
    {"rate below 8000", 0, 10, 7999, false, 0, 0},
    {"rate above 192000", 0, 10, 192001, false, 0, 0},
};

class KORNamedPipeAudioAcceptTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(KORNamedPipeAudioAcceptTest, MessageIsStoredDroppedOrRefused) {
    const AcceptCase& c = GetParam();
    KORNamedPipeAudio pipe;
    pipe.Init(nullptr, c.pipeRate, KORNamedPipeAudio::kRoleServerReader);
    EXPECT_EQ(pipe.AcceptMessage(Message(c.count, c.rate, 1.0f)), c.wellFormed);
    EXPECT_EQ(pipe.GetPipeRate(), c.rateAfter);
    // Larger than a full message, so surplus samples would show in the count that Read returns.
    std::vector<float> read(600);
    ASSERT_EQ(pipe.Read(read.data(), 600), c.stored);
    if (c.stored > 0) {
        EXPECT_EQ(read[0], 1.0f);
        // The samples start at 1, so the last one equals the number stored: 100 stored samples end
        // in 100.
        EXPECT_EQ(read[c.stored - 1], static_cast<float>(c.stored));
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, KORNamedPipeAudioAcceptTest, ::testing::ValuesIn(kAcceptCases));

TEST_F(KORNamedPipeAudioReaderTest, ReaderWithoutWriterEndsOnItsKillEvent) {
    StartReader(16000);
    EXPECT_FALSE(reader_.StartThread()) << "one thread at a time";
    ASSERT_TRUE(WaitUntil([&] { return capture_.Contains("KORNamedPipeAudio::ServerRoutine entering 0x"); }));
    Sleep(150);  // a wait or two in Connecting
    EXPECT_TRUE(reader_.StopThread());
    EXPECT_EQ(capture_.Count("KORNamedPipeAudio::ServerRoutine : Kill event.\n"), 1u);
    EXPECT_EQ(capture_.Count("KORNamedPipeAudio::ServerRoutine exiting 0x"), 1u);
    EXPECT_TRUE(capture_.Contains("KORNamedPipeAudio::StartThread Server/Reader this = 0x"));
}

// A byte-mode read may return part of a message; later messages must still be
// cut at their own boundaries.
TEST_F(KORNamedPipeAudioReaderTest, MessagesInPiecesAreReassembled) {
    StartReader(16000);
    RawClient client;
    ASSERT_TRUE(client.Connect());
    PipeAudioMessage messages[2] = {Message(480, 16000, 0.0f), Message(480, 16000, 480.0f)};
    const auto* bytes = reinterpret_cast<const unsigned char*>(messages);
    ASSERT_TRUE(client.Send(bytes, 1000));
    // Gives the reader time to take the first 1000 bytes alone; sent at once, both pieces might be
    // returned by a single read.
    Sleep(50);
    ASSERT_TRUE(client.Send(bytes + 1000, kMessageBytes - 1000));
    EXPECT_EQ(Collect(reader_, 480), Ramp(480, 0.0f));
    // The second message goes out as 700, 700 and 528 bytes, so the reader has to keep its place
    // in the message across several reads.
    for (DWORD at = kMessageBytes; at < 2 * kMessageBytes; at += 700) {
        const DWORD n = std::min<DWORD>(700, 2 * kMessageBytes - at);
        ASSERT_TRUE(client.Send(bytes + at, n));
        Sleep(10);
    }
    EXPECT_EQ(Collect(reader_, 480), Ramp(480, 480.0f));
}

TEST_F(KORNamedPipeAudioReaderTest, APartialMessageIsDroppedWithItsConnection) {
    StartReader(16000);
    RawClient early;
    ASSERT_TRUE(early.Connect());
    // The base of 1000 sets these samples apart from the later writer's. If the 1000 bytes
    // outlived their connection, the next message's first 928 bytes would complete them and
    // everything after would be cut at the wrong place.
    const PipeAudioMessage cut = Message(480, 16000, 1000.0f);
    ASSERT_TRUE(early.Send(&cut, 1000));
    Sleep(50);
    early.Close();

    RawClient later;
    ASSERT_TRUE(later.Connect());
    ASSERT_TRUE(later.Send(Message(480, 16000, 0.0f)));
    EXPECT_EQ(Collect(reader_, 480), Ramp(480, 0.0f));
    EXPECT_TRUE(StaysEmpty(reader_));
}

TEST_F(KORNamedPipeAudioReaderTest, AMalformedCountEndsTheConnectionAndALaterWriterIsServed) {
    StartReader(16000);
    RawClient bad;
    ASSERT_TRUE(bad.Connect());
    ASSERT_TRUE(bad.Send(Message(100000, 16000, 5.0f)));
    // Seeing the trace first makes sure the reader has judged the message before the connection is
    // tried again.
    ASSERT_TRUE(WaitUntil([&] { return capture_.Contains("malformed message (count 100000, rate 16000)"); }));
    // The reader disconnected: this client's writes fail from now on.
    EXPECT_TRUE(WaitUntil([&] { return !bad.Send(Message(10, 16000, 5.0f)); }));
    EXPECT_TRUE(StaysEmpty(reader_));
    bad.Close();

    RawClient good;
    ASSERT_TRUE(good.Connect());
    ASSERT_TRUE(good.Send(Message(480, 16000, 0.0f)));
    EXPECT_EQ(Collect(reader_, 480), Ramp(480, 0.0f));
}

TEST_F(KORNamedPipeAudioReaderTest, ARateThatDiffersIsDroppedAndTheConnectionKept) {
    StartReader(16000);
    RawClient client;
    ASSERT_TRUE(client.Connect());
    // Sent first with a base of 9, so if it were stored the collected samples would start at 9
    // instead of 0. The second message arriving over the same client shows that the connection was
    // kept.
    ASSERT_TRUE(client.Send(Message(480, 44100, 9.0f)));
    ASSERT_TRUE(client.Send(Message(480, 16000, 0.0f)));
    EXPECT_EQ(Collect(reader_, 480), Ramp(480, 0.0f));
    EXPECT_EQ(reader_.GetPipeRate(), 16000u);
}

TEST_F(KORNamedPipeAudioReaderTest, ARateOfZeroIsTakenFromTheFirstMessage) {
    StartReader(0);
    RawClient client;
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.Send(Message(100, 44100, 0.0f)));
    // By now the pipe has adopted 44100, so this message is dropped. The two others form one
    // unbroken ramp from 0 to 199, which samples from this one would interrupt.
    ASSERT_TRUE(client.Send(Message(480, 16000, 9.0f)));
    ASSERT_TRUE(client.Send(Message(100, 44100, 100.0f)));
    EXPECT_EQ(Collect(reader_, 200), Ramp(200, 0.0f));
    EXPECT_EQ(reader_.GetPipeRate(), 44100u);
}

// A client that connects and closes before the reader's ConnectNamedPipe
// leaves the instance answering ERROR_NO_DATA. The window is short and is hit
// by chance, so the reader is started several times under a client that
// connects and closes as fast as it can; after each, a writer must be served.
TEST_F(KORNamedPipeAudioReaderTest, AClientThatCameAndWentEarlyDoesNotLoseTheReader) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> stop{false};
        std::thread hammer([&] {
            while (!stop) {
                ScopedHandle pipe(CreateFileW(kPipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            }
        });
        // Init empties the ring for the new round, and the StopThread at the end of the round is
        // needed because a second thread cannot be started while one runs.
        reader_.Init(nullptr, 16000, KORNamedPipeAudio::kRoleServerReader);
        ASSERT_TRUE(reader_.StartThread());
        Sleep(100);
        stop = true;
        // The hammering client must be gone before the writer connects, or it would compete for
        // the same pipe instance.
        hammer.join();

        RawClient client;
        ASSERT_TRUE(client.Connect());
        ASSERT_TRUE(client.Send(Message(480, 16000, 0.0f)));
        EXPECT_EQ(Collect(reader_, 480), Ramp(480, 0.0f));
        ASSERT_TRUE(reader_.StopThread());
    }
    // The capture lives in the fixture, so this counts the failures of the eight rounds together.
    // One hit in any of them is enough for the test to have shown something.
    const size_t early = capture_.Count("ConnectNamedPipe failed (");
    RecordProperty("EarlyCloses", static_cast<int>(early));
    EXPECT_GT(early, 0u) << "no round hit the window: the test showed nothing";
}

TEST_F(KORNamedPipeAudioReaderTest, APipeFirstMadeByAnotherAccountIsRefused) {
    // NetworkService is not one of the engine accounts.
    OtherOwnerSecurity foreign(L"D:P(A;;FA;;;WD)", L"S-1-5-20");
    // Made before the reader starts, so the name already belongs to the foreign account when the
    // reader looks at it. Up to five instances are allowed, so a refusal does not come from the
    // instance limit.
    ScopedHandle squatter(CreateNamedPipeW(kPipe, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 5,
                                           kMessageBytes, kMessageBytes, 100, foreign.Get()));
    ASSERT_TRUE(squatter);
    StartReader(16000);
    ASSERT_TRUE(WaitUntil([&] { return capture_.Contains("pipe owned by another account, not reading.\n"); }));
    EXPECT_TRUE(WaitUntil([&] { return reader_.StopThread(); }));
    EXPECT_FALSE(capture_.Contains("ServerRoutine : Kill event.")) << "the reader ended by itself";
}

class KORNamedPipeAudioWriterTest : public ::testing::Test {
protected:
    void StartWriter() {
        writer_.Init(nullptr, 16000, KORNamedPipeAudio::kRoleClientWriter);
        ASSERT_TRUE(writer_.StartThread());
    }
    void TearDown() override {
        EXPECT_TRUE(writer_.StopThread());
        EXPECT_EQ(capture_.Count("Thread manually terminated"), 0u);
    }
    void Send(float base) {
        const std::vector<float> samples = Ramp(480, base);
        // A short write would mean a full ring. The ring has room for eight such calls, so tests
        // that send repeatedly also rely on the writer's thread emptying it.
        ASSERT_EQ(writer_.Write(samples.data(), 480), 480u);
    }

    TraceCapture capture_;
    KORNamedPipeAudio writer_;
};

TEST_F(KORNamedPipeAudioWriterTest, WriterWithoutReaderDrainsItsRing) {
    StartWriter();
    EXPECT_TRUE(capture_.Contains("KORNamedPipeAudio::StartThread Client/Writer this = 0x"));
    Send(0.0f);
    float left[480];
    EXPECT_TRUE(WaitUntil([&] { return writer_.Read(left, 480) == 0 && capture_.Count("Client") > 0; }));
    Sleep(200);
    EXPECT_EQ(writer_.Read(left, 480), 0u);
    // With no server on the name there is nothing to connect to, so the samples left the ring
    // without having been sent.
    EXPECT_FALSE(capture_.Contains("Connected!"));
    ASSERT_TRUE(writer_.StopThread());
    EXPECT_EQ(capture_.Count("KORNamedPipeAudio::ClientRoutine : Kill event.\n"), 1u);
}

// Five server instances of the test's own: the writer's five slots connect
// one each and every message goes to all of them.
TEST_F(KORNamedPipeAudioWriterTest, EveryMessageGoesToAllFiveSlots) {
    struct Instance {
        ScopedHandle pipe;
        ScopedHandle event;
        OVERLAPPED overlapped = {};
        PipeAudioMessage message = {};
    };
    // Held by pointer so that the OVERLAPPED and the message buffer, which the system writes to
    // while a read is pending, keep their addresses when the vector grows.
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < 5; ++i) {
        auto instance = std::make_unique<Instance>();
        // A client can connect to a freshly created instance, so the test does without
        // ConnectNamedPipe.
        instance->pipe.reset(CreateNamedPipeW(kPipe, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 5,
                                              kMessageBytes, kMessageBytes, 100, nullptr));
        ASSERT_TRUE(instance->pipe) << i;
        instance->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        instances.push_back(std::move(instance));
    }
    StartWriter();
    Send(0.0f);
    // One message was written, and it is read back from five pipes below. Waiting for the five
    // connections first makes sure that each instance has a client.
    ASSERT_TRUE(WaitUntil([&] { return capture_.Count("ClientRoutine : Connected!\n") == 5; }));
    for (size_t i = 0; i < instances.size(); ++i) {
        SCOPED_TRACE(i);
        Instance& in = *instances[i];
        in.overlapped.hEvent = in.event.get();
        DWORD got = 0;
        // On an overlapped handle ReadFile returns false with ERROR_IO_PENDING if the data is not
        // there yet, which is no failure. GetOverlappedResult then waits and gives the byte count
        // in both cases.
        if (!ReadFile(in.pipe.get(), &in.message, kMessageBytes, nullptr, &in.overlapped)) {
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        }
        ASSERT_TRUE(GetOverlappedResult(in.pipe.get(), &in.overlapped, &got, TRUE));
        EXPECT_EQ(got, kMessageBytes);
        EXPECT_EQ(in.message.count, 480u);
        EXPECT_EQ(in.message.rate, 16000u);
        EXPECT_EQ(in.message.samples[479], 479.0f);
    }
}

TEST_F(KORNamedPipeAudioWriterTest, OneWriterServesTwoReaders) {
    KORNamedPipeAudio first;
    KORNamedPipeAudio second;
    first.Init(nullptr, 16000, KORNamedPipeAudio::kRoleServerReader);
    second.Init(nullptr, 16000, KORNamedPipeAudio::kRoleServerReader);
    ASSERT_TRUE(first.StartThread());
    ASSERT_TRUE(second.StartThread());
    StartWriter();
    // Until both readers hold a connection, a message reaches only some.
    ASSERT_TRUE(WaitUntil([&] {
        // Keeps messages flowing while the connections form, so the writer has something to send
        // on each pass. These carry a base of 0.
        Send(0.0f);
        Sleep(20);
        return capture_.Count("ClientRoutine : Connected!\n") >= 2;
    }));
    float drain[4096];
    // How many of the early messages each reader received is unknown. The pause lets those under
    // way arrive, and the loop below empties both rings until one pass finds nothing in either.
    Sleep(100);
    while (first.Read(drain, 4096) > 0 || second.Read(drain, 4096) > 0) Sleep(50);

    // The new base keeps this message apart from the early ones, whose samples end at 479; a
    // leftover would break the comparison.
    Send(1000.0f);
    EXPECT_EQ(Collect(first, 480), Ramp(480, 1000.0f));
    EXPECT_EQ(Collect(second, 480), Ramp(480, 1000.0f));
    EXPECT_TRUE(first.StopThread());
    EXPECT_TRUE(second.StopThread());
}

// A server that never reads: its buffer takes one message, the next write
// pends. The writer gives it up after its wait and closes the slot, and its
// thread still ends on the kill event without being terminated.
TEST_F(KORNamedPipeAudioWriterTest, AServerThatNeverReadsCostsTheWriterOneWaitPerWrite) {
    // The test neither connects nor reads this instance. With a limit of one instance the writer
    // can fill a single slot, hence pipe 0 in the trace below.
    ScopedHandle stuck(CreateNamedPipeW(kPipe, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                        kMessageBytes, kMessageBytes, 100, nullptr));
    ASSERT_TRUE(stuck);
    StartWriter();
    ASSERT_TRUE(WaitUntil([&] {
        Send(0.0f);
        Sleep(20);
        return capture_.Contains("ClientRoutine : Pipe 0 write failed, closing.\n");
    }));
    EXPECT_TRUE(capture_.Contains("WriteFile : write failed (995)\n")) << "cancelled: ERROR_OPERATION_ABORTED";
    // Keep it busy, so the stop may come during a pending write.
    Send(0.0f);
    Sleep(30);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(writer_.StopThread());
    // The limit bounds the stop even when it meets a pending write, which has to be given up
    // before the thread can leave.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kPatienceMs));
    // Found once, the kill-event trace shows that the thread left through its own loop; TearDown
    // adds the check that it was not terminated.
    EXPECT_EQ(capture_.Count("KORNamedPipeAudio::ClientRoutine : Kill event.\n"), 1u);
}

}  // namespace
