/*
 * Tests the Broadwell driver client against a fake driver that scripts device interfaces and
 * replies and records each call and request. The first tests cover the constructor, which searches
 * for interfaces, opens one and announces itself with a single status request. The later ones use
 * a fixture: a reply is set, a client is made, one of its methods is called, and then the results,
 * the trace and the recorded request are compared. Replies are set before the client is made
 * because its constructor already sends a request. The fake also collects faults, which have to be
 * empty at the end.
 */
#include "drivers/KORAPOIntelDriverInterface_BRW.h"

#include "drivers/IntelDspIds.h"
#include "tests/support/FakeBroadwellDriver.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// A start value that no case uses as a reply, so finding it afterwards proves that the client did
// not write the status.
constexpr int32_t kUntouched = 0x5a5a5a5a;

// Serves as the failure message, so a failed check shows everything that was captured.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

// On this machine the class search finds nothing, so the real calls give no
// driver.
TEST(BroadwellClientTest, WithoutDriverTheConstructorFailsAndTracesTheInvalidHandle) {
    // Has to exist before the client, because the expected line is written during construction.
    TraceCapture trace;
    // Starts as success, so the E_FAIL below can only come from the constructor.
    HRESULT result = S_OK;
    { KORAPOIntelDriverInterface_BRW client(&result); }
    EXPECT_EQ(result, E_FAIL);
    // The constructor leaves exactly one line for the client, even though nothing could be opened.
    EXPECT_EQ(trace.Count("KORAPOIntelDriverInterface_BRW("), 1u) << Joined(trace.Lines());
    EXPECT_TRUE(
        trace.Contains(" | `anonymous-namespace'::OpenIntelDriver | "
                       "Broadwell OpenIntelDriver() returned handle 0xffffffff\n"))
        << Joined(trace.Lines());
}

// One arrangement of interfaces with the outcome of the constructor. The two numbers together tell
// an interface that was tried and refused from one that was skipped before any open.
struct OpenCase {
    const char* name;
    std::vector<FakeBroadwellInterface> interfaces;
    bool classSearchFails;
    int opened;   // index of the interface whose handle is used; -1 none
    // Counts failed attempts as well, so two interfaces of which the second opens give 2.
    int creates;  // CreateFileW calls
};

// An interface with the fake's defaults and a path of its own; the helpers below each spoil one
// step of it.
FakeBroadwellInterface Interface(int n) {
    FakeBroadwellInterface entry;
    entry.path = L"\\\\?\\hdaudio#dsp&" + std::to_wstring(n) + L"#{75a73ef4}";
    return entry;
}

// The path can be read but opening it fails, so the client has to go on to the next interface.
FakeBroadwellInterface Closed(int n) {
    FakeBroadwellInterface entry = Interface(n);
    entry.opens = false;
    return entry;
}

// Sets the answer to the first detail call, which only asks for the size. The normal answer to
// such a call is ERROR_INSUFFICIENT_BUFFER together with the bytes needed; another error or an
// implausible size makes the client skip the interface.
FakeBroadwellInterface SizeAnswer(int n, DWORD error, DWORD bytes) {
    FakeBroadwellInterface entry = Interface(n);
    entry.sizeQueryError = error;
    entry.sizeQueryBytes = bytes;
    return entry;
}

// The size query works but the call that should fetch the path fails, so there is nothing to open.
FakeBroadwellInterface DetailFails(int n) {
    FakeBroadwellInterface entry = Interface(n);
    entry.detailFails = true;
    return entry;
}

// In the rows with a bad size or a failed detail call, interface 1 is opened with a single
// CreateFileW, which shows that interface 0 was passed over before any open. When interface 0
// merely refuses to open, the count is 2. The limits are tested just outside the accepted range: 5
// bytes is too small and 65537 is one more than 64 KiB.
std::vector<OpenCase> OpenCases() {
    return {
        {"one interface", {Interface(0)}, false, 0, 1},
        {"first of two does not open", {Closed(0), Interface(1)}, false, 1, 2},
        {"the first that opens wins", {Interface(0), Interface(1)}, false, 0, 1},
        {"none opens", {Closed(0), Closed(1)}, false, -1, 2},
        {"no interface", {}, false, -1, 0},
        {"class search fails", {Interface(0)}, true, -1, 0},
        {"size query fails otherwise", {SizeAnswer(0, ERROR_INVALID_PARAMETER, 0), Interface(1)}, false, 1, 1},
        {"size below the fixed part", {SizeAnswer(0, ERROR_INSUFFICIENT_BUFFER, 5), Interface(1)}, false, 1, 1},
        {"size above 64 KiB", {SizeAnswer(0, ERROR_INSUFFICIENT_BUFFER, 65537), Interface(1)}, false, 1, 1},
        {"absurd size", {SizeAnswer(0, ERROR_INSUFFICIENT_BUFFER, 0xFFFFFFF0u), Interface(1)}, false, 1, 1},
        {"second detail call fails", {DetailFails(0), Interface(1)}, false, 1, 1},
    };
}

TEST(BroadwellClientTest, OpensTheFirstInterfaceThatOpensAndAnnouncesItselfOnce) {
    for (const OpenCase& c : OpenCases()) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        FakeBroadwellDriver driver(c.interfaces);
        if (c.classSearchFails) driver.FailClassSearch();
        // Neither S_OK nor E_FAIL, so the check also proves that the constructor wrote a result.
        HRESULT result = 0x12345678;
        // On the heap so that the test can end the client at a chosen point and count the closes
        // afterwards.
        auto client = std::make_unique<KORAPOIntelDriverInterface_BRW>(&result);
        const HANDLE expected = c.opened >= 0 ? FakeBroadwellDriver::HandleOf(c.opened) : INVALID_HANDLE_VALUE;
        EXPECT_EQ(result, c.opened >= 0 ? S_OK : E_FAIL);
        EXPECT_EQ(driver.RequestCount(kBroadwellRequestSetStatus), c.opened >= 0 ? 1u : 0u);
        // Together with the line above: the status request is the only one the constructor sends,
        // and without a handle it sends none.
        EXPECT_EQ(driver.Requests().size(), c.opened >= 0 ? 1u : 0u);
        if (!driver.Requests().empty()) {
            EXPECT_EQ(driver.Requests()[0].device, expected);
        }
        EXPECT_EQ(std::count(driver.Calls().begin(), driver.Calls().end(), "CreateFileW"), c.creates);
        EXPECT_EQ(driver.SetsOpen(), 0) << "the device-information set is destroyed";
        char line[96];
        // The handle is cut to 32 bits as in the client's trace; INVALID_HANDLE_VALUE, with all
        // bits set, is written as 0xffffffff.
        std::snprintf(line, sizeof(line), "Broadwell OpenIntelDriver() returned handle 0x%x\n",
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(expected)));
        EXPECT_TRUE(trace.Contains(line)) << Joined(trace.Lines());

        client.reset();
        EXPECT_EQ(driver.TotalCloses(), c.opened >= 0 ? 1 : 0) << "one close, none for INVALID_HANDLE_VALUE";
        if (c.opened >= 0) {
            // The total above could be right with the wrong handle closed, so the opened one is
            // checked by itself.
            EXPECT_EQ(driver.Closes(expected), 1);
        }
        EXPECT_TRUE(driver.Faults().empty()) << Joined(driver.Faults());
    }
}

// A driver with one interface that opens; the client is made after the
// replies are set.
class BroadwellRequestTest : public ::testing::Test {
protected:
    // Set the status reply first if it matters, as construction uses it. S_OK is expected whatever
    // that reply is: the status cases below include a failing request and a negative status, and
    // the client is still made.
    std::unique_ptr<KORAPOIntelDriverInterface_BRW> MakeClient() {
        HRESULT result = E_UNEXPECTED;
        auto client = std::make_unique<KORAPOIntelDriverInterface_BRW>(&result);
        EXPECT_EQ(result, S_OK);
        return client;
    }
    // Clients are local to the tests and already destroyed here, so faults raised by their closing
    // are caught too.
    void TearDown() override { EXPECT_TRUE(driver_.Faults().empty()) << Joined(driver_.Faults()); }

    FakeBroadwellDriver driver_;
};

// The return value follows the sign of the status: 0 and 1 are successes, -2 is not. The trace
// follows the request instead, so -2 is still reported as OK, written as 0xfffffffe. Only a failed
// DeviceIoControl gives the error line, and then the caller's status is left alone.
TEST_F(BroadwellRequestTest, SetStatusReportsTheStatusAndTheError) {
    struct Case {
        const char* name;
        FakeBroadwellReply reply;
        bool expected;
        int32_t status;
        const char* line;
    };
    FakeBroadwellReply failing;
    failing.fails = true;
    // Appears in the trace in decimal, as error 50.
    failing.error = ERROR_NOT_SUPPORTED;
    const Case cases[] = {
        {"status 0", {}, true, 0, "KORAPOIntelDriverInterface_BRW::SetStatus(), OK - 0x0\n"},
        {"status 1",
         [] {
             FakeBroadwellReply r;
             r.status = 1;
             return r;
         }(),
         true, 1, "KORAPOIntelDriverInterface_BRW::SetStatus(), OK - 0x1\n"},
        {"negative status",
         [] {
             FakeBroadwellReply r;
             r.status = -2;
             return r;
         }(),
         false, -2, "KORAPOIntelDriverInterface_BRW::SetStatus(), OK - 0xfffffffe\n"},
        {"request fails", failing, false, kUntouched,
         "KORAPOIntelDriverInterface_BRW::SetStatus(), DeviceIoControl failed, error 50\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_.SetReply(kBroadwellRequestSetStatus, c.reply);
        auto client = MakeClient();
        // Started after the client is made, so the constructor's own status request does not add
        // to the single line expected below.
        TraceCapture trace;
        int32_t status = kUntouched;
        EXPECT_EQ(client->SetStatus(&status), c.expected);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(trace.Lines().size(), 1u);
        EXPECT_TRUE(trace.Contains(std::string("| KORAPOIntelDriverInterface_BRW::SetStatus | ") + c.line))
            << Joined(trace.Lines());
    }
}

// Both texts come from fixed fields of 64 bytes that need not end in a zero. The client must stop
// at the first zero or at the field's end, whichever comes first, and must not run from the first
// text into the second.
TEST_F(BroadwellRequestTest, ModuleInformationTexts) {
    // Fills a text field to its last byte and leaves no room for a terminator.
    const std::string full64(64, 'Q');
    struct Case {
        const char* name;
        FakeBroadwellReply reply;
        bool expected;
        int32_t status;
        std::string first;
        std::string second;
        std::string line;
    };
    // The last argument limits how many bytes the driver claims to have written; by default it is
    // the whole block.
    auto reply = [](int32_t status, std::string first, std::string second,
                    DWORD written = FakeBroadwellReply::kWholeBlock) {
        FakeBroadwellReply r;
        r.status = status;
        r.firstText = std::move(first);
        r.secondText = std::move(second);
        r.bytesWritten = written;
        return r;
    };
    FakeBroadwellReply failing;
    failing.fails = true;
    failing.error = ERROR_GEN_FAILURE;
    // The 13 characters of the first row hold a zero after LumTon01, so the rest is dropped.
    // Another module name is no error, since the client only reports it. A negative status empties
    // both texts although the driver sent some, and a reply of 4 bytes carries the status alone,
    // so the texts read as empty while the call succeeds.
    const Case cases[] = {
        {"the expected module", reply(0, std::string("LumTon01\0junk", 13), "2.5"), true, 0, "LumTon01", "2.5",
         "Intel GetModuleInfo: 0x0, LumTon01, 2.5\n"},
        {"a longer first text", reply(0, "LumTon01b", ""), true, 0, "LumTon01b", "",
         "Intel GetModuleInfo: 0x0, LumTon01b, \n"},
        {"first text fills its field", reply(0, full64, "Z"), true, 0, full64, "Z",
         "Intel GetModuleInfo: 0x0, " + full64 + ", Z\n"},
        {"both fill their fields", reply(3, full64, full64), true, 3, full64, full64,
         "Intel GetModuleInfo: 0x3, " + full64 + ", " + full64 + "\n"},
        {"negative status", reply(-1, "LumTon01", "x"), false, -1, "", "", "Intel GetModuleInfo: 0xffffffff, , \n"},
        {"reply of the status only", reply(0, "LumTon01", "x", 4), true, 0, "", "", "Intel GetModuleInfo: 0x0, , \n"},
        {"request fails", failing, false, kUntouched, "", "", "Intel GetModuleInfo DeviceIoControl failed, error 31\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_.SetReply(kBroadwellRequestModuleInfo, c.reply);
        auto client = MakeClient();
        TraceCapture trace;
        int32_t status = kUntouched;
        // Old contents show that the client clears both texts on failure as well.
        std::string first = "stale", second = "stale";
        EXPECT_EQ(client->GetModuleInfo(&status, first, second), c.expected);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        EXPECT_TRUE(trace.Contains("| KORAPOIntelDriverInterface_BRW::GetModuleInfo | " + c.line))
            << Joined(trace.Lines());
        const FakeBroadwellRequest& sent = driver_.Requests().back();
        EXPECT_EQ(sent.header.request, kBroadwellRequestModuleInfo);
        // 4 bytes of status and two texts of 64 bytes.
        EXPECT_EQ(sent.outSize, 132u);
    }
}

TEST_F(BroadwellRequestTest, GetParameterCopiesTheCallersSizeAndReadsUnwrittenBytesAsZero) {
    FakeBroadwellReply reply;
    reply.status = 7;
    // Pairs of byte offset and value: the second word sits at offset 8 and would land in value[2]
    // if it were delivered.
    reply.words = {{0, 0x11111111}, {8, 0x22222222}};
    // 17 + 4 = 21 bytes end just after the word at offset 0, so the word set at offset 8 lies
    // beyond the reply.
    reply.bytesWritten = 17 + 4;  // the status, the head and one data word
    driver_.SetParameterReply(0x33, reply);
    auto client = MakeClient();
    TraceCapture trace;
    int32_t status = kUntouched;
    // Nonzero filling, so that the zeros expected below must have been written by the client.
    uint32_t value[3] = {0xdeadbeef, 0xdeadbeef, 0xdeadbeef};
    // Asks for 12 bytes although the driver delivers 4 of them; a short reply still counts as
    // success.
    EXPECT_TRUE(client->GetParameter(&status, 0x33, value, sizeof(value)));
    EXPECT_EQ(status, 7) << "the status is the caller's to judge";
    EXPECT_EQ(value[0], 0x11111111u);
    EXPECT_EQ(value[1], 0u);
    EXPECT_EQ(value[2], 0u) << "the driver wrote only 21 bytes";
    EXPECT_TRUE(trace.Contains("| KORAPOIntelDriverInterface_BRW::GetParameter | GetParameter returned is 21\n"))
        << Joined(trace.Lines());
    const FakeBroadwellRequest& sent = driver_.Requests().back();
    EXPECT_EQ(sent.parameterId, 0x33u);
    EXPECT_EQ(sent.dataSize, 12u);
    // 17 + 64000: the reply block has its full size even though only 12 bytes of data are wanted.
    EXPECT_EQ(sent.outSize, 64017u);
}

// Tests both sides of the limit, 64001 and 64000 bytes, and then a failing request, which returns
// false without a trace line.
TEST_F(BroadwellRequestTest, GetParameterSizeLimitAndSilentFailure) {
    FakeBroadwellReply failing;
    failing.fails = true;
    driver_.SetParameterReply(0x40, failing);
    auto client = MakeClient();
    const size_t before = driver_.Requests().size();
    // One byte more than the limit, so the last byte can show whether the copy stops at 64000.
    std::vector<uint8_t> buffer(64001, 0xcc);
    int32_t status = kUntouched;

    TraceCapture trace;
    EXPECT_FALSE(client->GetParameter(&status, 0x41, buffer.data(), 64001));
    EXPECT_EQ(driver_.Requests().size(), before) << "nothing is sent for more than 64000 bytes";

    EXPECT_TRUE(client->GetParameter(&status, 0x41, buffer.data(), 64000));
    EXPECT_EQ(driver_.Requests().back().dataSize, 64000u);
    // The last byte asked for was written, and the one after it, checked next, still has its
    // filling.
    EXPECT_EQ(buffer[63999], 0);
    EXPECT_EQ(buffer[64000], 0xcc);

    // The successful call above left its own line, which would hide whether the failing one is
    // silent.
    trace.Clear();
    status = kUntouched;
    EXPECT_FALSE(client->GetParameter(&status, 0x40, buffer.data(), 4));
    // Differs from SetStatus and GetModuleInfo, which leave the caller's status untouched when the
    // request fails.
    EXPECT_EQ(status, 0) << "the block's status as sent";
    EXPECT_TRUE(trace.Lines().empty()) << Joined(trace.Lines());
}

// Replies per parameter and the answers of the six effect tests. A parameter without an entry gets
// the fake's default reply, which makes its effect absent.
struct EffectCase {
    const char* name;
    std::vector<std::pair<uint32_t, FakeBroadwellReply>> replies;
    // SpeakerProtection, Equalizer, BassBoost, VirtualSurround, LoudnessEqualizer, SpeakerProtectionEx
    bool expected[6];
};

// Builds a parameter reply from pairs of byte offset and value. The written count includes the 17
// bytes before the data, so 17 + 48 delivers offsets 0 to 47 only.
FakeBroadwellReply Words(std::vector<std::pair<uint32_t, uint32_t>> words, int32_t status = 0,
                         DWORD written = FakeBroadwellReply::kWholeBlock) {
    FakeBroadwellReply r;
    r.words = std::move(words);
    r.status = status;
    r.bytesWritten = written;
    return r;
}

// An effect needs a status of exactly 0: with 1, GetParameter succeeds but every test is false.
// Surround reads the word at offset 0; bass boost needs that word and the one at offset 48, so
// offset 48 alone activates neither. The reply cut at 17 + 48 bytes loses the bass word and keeps
// surround. For loudness only the word at offset 0 counts, not those at 4 and 8.
std::vector<EffectCase> EffectCases() {
    auto everything = [](int32_t status) {
        return std::vector<std::pair<uint32_t, FakeBroadwellReply>>{
            {kBroadwellParamSpeakerProtection, Words({{0, 1}}, status)},
            {kBroadwellParamEqualizer, Words({{0, 2}}, status)},
            {kBroadwellParamSurround, Words({{0, 3}, {48, 4}}, status)},
            {kBroadwellParamLoudness, Words({{0, 5}}, status)},
            {kBroadwellParamSpeakerProtectionEx, Words({{0, 6}}, status)},
        };
    };
    FakeBroadwellReply failing;
    failing.fails = true;
    return {
        {"all active", everything(0), {true, true, true, true, true, true}},
        {"nothing answered", {}, {false, false, false, false, false, false}},
        {"status 1", everything(1), {false, false, false, false, false, false}},
        {"status -1", everything(-1), {false, false, false, false, false, false}},
        {"surround without bass boost",
         {{kBroadwellParamSurround, Words({{0, 1}, {48, 0}})}},
         {false, false, false, true, false, false}},
        {"bass word alone", {{kBroadwellParamSurround, Words({{48, 1}})}}, {false, false, false, false, false, false}},
        {"short reply reads zeros",
         {{kBroadwellParamSurround, Words({{0, 1}, {48, 1}}, 0, 17 + 48)}},
         {false, false, false, true, false, false}},
        {"words outside the tested ones",
         {{kBroadwellParamLoudness, Words({{4, 1}, {8, 1}})}},
         {false, false, false, false, false, false}},
        {"requests fail",
         {{kBroadwellParamSpeakerProtection, failing},
          {kBroadwellParamEqualizer, failing},
          {kBroadwellParamSurround, failing},
          {kBroadwellParamLoudness, failing},
          {kBroadwellParamSpeakerProtectionEx, failing}},
         {false, false, false, false, false, false}},
    };
}

TEST_F(BroadwellRequestTest, EffectTestsReadTheirWords) {
    for (const EffectCase& c : EffectCases()) {
        SCOPED_TRACE(c.name);
        for (const auto& reply : c.replies) driver_.SetParameterReply(reply.first, reply.second);
        auto client = MakeClient();
        // Taken after construction, so the constructor's status request is not counted among the
        // six.
        const size_t before = driver_.Requests().size();
        // A braced list is evaluated from left to right, so the requests arrive in this order and
        // can be compared by index below.
        const bool results[6] = {client->HasSpeakerProtection(), client->HasEqualizer(),
                                 client->HasBassBoost(),         client->HasVirtualSurround(),
                                 client->HasLoudnessEqualizer(), client->HasSpeakerProtectionEx()};
        static const char* const names[6] = {"HasSpeakerProtection", "HasEqualizer",         "HasBassBoost",
                                             "HasVirtualSurround",   "HasLoudnessEqualizer", "HasSpeakerProtectionEx"};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i], c.expected[i]) << names[i];

        // Each test asks the driver once, with its own parameter and size.
        const uint32_t ids[6] = {5, 6, 0x15, 0x15, 0x14, 0x16};
        const uint32_t sizes[6] = {4, 4, 92, 92, 12, 4};
        // Stops the test on a mismatch, since the loop below indexes these requests.
        ASSERT_EQ(driver_.Requests().size(), before + 6);
        for (int i = 0; i < 6; ++i) {
            const FakeBroadwellRequest& sent = driver_.Requests()[before + i];
            EXPECT_EQ(sent.parameterId, ids[i]) << names[i];
            EXPECT_EQ(sent.dataSize, sizes[i]) << names[i];
        }
        // The fake driver is shared by all cases, so the replies are put back to the default;
        // otherwise the next case would inherit them.
        for (const auto& reply : c.replies) driver_.SetParameterReply(reply.first, FakeBroadwellReply{});
    }
}

}  // namespace
