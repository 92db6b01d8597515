/*
 * Tests the common base of audio processing objects: initialisation, locking and unlocking,
 * connection checks, the copy of the registration record and the default format checks. TestApo
 * derives from the base and returns answers set by the test, while Connections supplies one input
 * and one output descriptor and calls LockForProcess with them. The formats are counting wrappers
 * around real media types, so a reference left over after a lock shows up as a live count. The
 * base must be initialised before it can be locked, and the fixture does this before its tests
 * run.
 */
#include "platform/CBaseAudioProcessingObject.h"

#include "platform/CAudioMediaType.h"
#include "platform/CRegAPOProperties.h"
#include "platform/KorAtlBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// The three ids differ only in their second field, which is enough for a comparison to notice if a
// record puts one in another's place.
constexpr CLSID kClassId = {0x1A2B3C4D, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
constexpr IID kInterface = {0x1A2B3C4D, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
constexpr IID kSecondInterface = {0x1A2B3C4D, 0x0003, 0x4000, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

// Records are constant data: built by the compiler, not at start-up.
constexpr CRegAPOProperties<1> kMustMatch(kClassId, L"Test APO", L"Test notice", 1, 0, kInterface,
                                          APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH, 1, 1,
                                          1, 1, 0xFFFFFFFF);
// The counts after the flags allow one or two inputs but exactly one output. Together with the
// absent must-match flags this makes the lenient record, the counterpart of kMustMatch.
constexpr CRegAPOProperties<1> kNoFlags(kClassId, L"Test APO", L"Test notice", 1, 0, kInterface, APO_FLAG_NONE, 1, 2, 1,
                                        1, 4);
// The template argument is the number of interface ids. The second id comes last, after the
// instance limit.
constexpr CRegAPOProperties<2> kTwoInterfaces(kClassId, L"Two", L"", 2, 3, kInterface, APO_FLAG_DEFAULT, 1, 1, 1, 1,
                                              0xFFFFFFFF, kSecondInterface);
// "Test APO" has eight characters, so index 7 holds the final O and index 8 the terminator. Being
// a static_assert, it stops the build if the constructor can no longer run at compile time.
static_assert(kMustMatch.u32NumAPOInterfaces == 1 && kMustMatch.szFriendlyName[7] == L'O' &&
                  kMustMatch.szFriendlyName[8] == L'\0',
              "a record is built at compile time");

// An IAudioMediaType over a real one that counts the live wrappers, so a
// test can tell that every proposal handed out was released.
class CountingMediaType final : public IAudioMediaType {
public:
    // Shared by all wrappers: raised in the constructor and lowered in the destructor. Tests
    // compare it with the number of formats they still hold themselves.
    static std::atomic<int> live;

    static CComPtr<IAudioMediaType> Make(float rate, DWORD channels = 2, DWORD validBits = 32) {
        UNCOMPRESSEDAUDIOFORMAT format{};
        format.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        format.dwSamplesPerFrame = channels;
        format.dwBytesPerSampleContainer = 4;
        format.dwValidBitsPerSample = validBits;
        format.fFramesPerSecond = rate;
        CComPtr<IAudioMediaType> inner;
        EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&format, &inner), S_OK);
        CComPtr<IAudioMediaType> made;
        // A new wrapper starts with a count of 1, and Attach takes over that reference. Assigning
        // the raw pointer instead would add a second one, and the wrapper would stay alive for
        // good.
        made.Attach(new CountingMediaType(inner));
        return made;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IAudioMediaType)) {
            *result = static_cast<IAudioMediaType*>(this);
            // The caller receives a reference of its own and has to release it.
            AddRef();
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local variable because the object may be gone by the return
        // statement; reading references_ there would touch freed memory.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override {
        return inner_->IsCompressedFormat(compressed);
    }
    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override {
        return inner_->IsEqual(other, flags);
    }
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return inner_->GetAudioFormat(); }
    HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) override {
        return inner_->GetUncompressedAudioFormat(format);
    }

private:
    // Constructor and destructor are private, so wrappers are created through Make on the heap and
    // destroyed in Release. That keeps live in step with the reference counts.
    explicit CountingMediaType(IAudioMediaType* inner) : inner_(inner) { ++live; }
    ~CountingMediaType() { --live; }
    std::atomic<ULONG> references_{1};
    CComPtr<IAudioMediaType> inner_;
};
std::atomic<int> CountingMediaType::live{0};

// A test APO whose format checks and cache step answer what the test sets.
// It lives on the stack; its IUnknown never deletes.
class TestApo : public CBaseAudioProcessingObject {
public:
    // The base works from a pointer to the record, and the records used here are namespace-level
    // constants that outlive the test objects.
    explicit TestApo(const APO_REG_PROPERTIES* record = &kMustMatch) : CBaseAudioProcessingObject(record) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** result) override {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed values, with no counting behind them: the object belongs to the scope that declares
    // it, so releasing a reference must not destroy it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* latency) override {
        *latency = 0;
        return S_OK;
    }
    void STDMETHODCALLTYPE APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}

    HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                     IAudioMediaType** supported) override {
        return Answer(inputAnswer, opposite, requested, supported);
    }
    HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                      IAudioMediaType** supported) override {
        return Answer(outputAnswer, opposite, requested, supported);
    }

    // The answers can be changed between locks. The two counters below add up over the object's
    // life unless a test sets them back.
    HRESULT inputAnswer = S_OK;
    HRESULT outputAnswer = S_OK;
    HRESULT validateAnswer = S_OK;
    int validateCalls = 0;
    int formatChecks = 0;

protected:
    HRESULT ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32,
                                           APO_CONNECTION_DESCRIPTOR**) override {
        // Counting the calls shows whether a lock got as far as this step or was refused earlier.
        ++validateCalls;
        return validateAnswer;
    }

private:
    // S_FALSE hands out a proposal at 44100 Hz, as a rate-converting APO
    // would; S_OK the requested format.
    HRESULT Answer(HRESULT answer, IAudioMediaType*, IAudioMediaType* requested, IAudioMediaType** supported) {
        // Input and output checks share this counter, so one input/output pair adds 2.
        ++formatChecks;
        *supported = nullptr;
        if (answer == S_OK) {
            // The caller releases what it gets in supported, so the requested format needs an
            // extra reference. The proposal below is detached for the same reason: its only
            // reference passes to the caller. A failure code leaves supported null.
            requested->AddRef();
            *supported = requested;
        } else if (answer == S_FALSE) {
            *supported = CountingMediaType::Make(44100.0f).Detach();
        }
        return answer;
    }
};

// One input and one output connection of the given formats and frame counts.
struct Connections {
    Connections(CComPtr<IAudioMediaType> in, CComPtr<IAudioMediaType> out, UINT32 inFrames = 480,
                UINT32 outFrames = 480)
        : inFormat(in), outFormat(out) {
        input.Type = APO_CONNECTION_BUFFER_TYPE_ALLOCATED;
        input.u32MaxFrameCount = inFrames;
        // The descriptor holds a plain pointer, and the smart pointer members of this structure
        // keep the format alive. The structure must therefore outlive the lock call that uses it.
        input.pFormat = inFormat;
        output.Type = APO_CONNECTION_BUFFER_TYPE_ALLOCATED;
        output.u32MaxFrameCount = outFrames;
        output.pFormat = outFormat;
    }
    HRESULT Lock(IAudioProcessingObjectConfiguration& apo, UINT32 numIn = 1, UINT32 numOut = 1) {
        // Two places for each direction let a test claim 0, 1 or 2 connections without reading
        // past the array. Both places refer to the same descriptor, so a count above 2 is not
        // allowed.
        APO_CONNECTION_DESCRIPTOR* ins[2] = {&input, &input};
        APO_CONNECTION_DESCRIPTOR* outs[2] = {&output, &output};
        return apo.LockForProcess(numIn, ins, numOut, outs);
    }
    CComPtr<IAudioMediaType> inFormat;
    CComPtr<IAudioMediaType> outFormat;
    APO_CONNECTION_DESCRIPTOR input{};
    APO_CONNECTION_DESCRIPTOR output{};
};

class CBaseAudioProcessingObjectTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, which would make no sense on an uninitialised
    // object.
    void SetUp() override { ASSERT_EQ(apo_.Initialize(0, nullptr), S_OK); }
    // Runs after the test body's locals are gone but before apo_ is destroyed, so a format still
    // held by the object itself is counted as well.
    void TearDown() override { EXPECT_EQ(CountingMediaType::live, 0) << "a media type was not released"; }

    TestApo apo_;
};

TEST(CBaseAudioProcessingObjectInitTest, InitializeRules) {
    // The bytes are zero and are still accepted, so this test is about how pointer and size go
    // together and not about the content.
    BYTE data[36] = {};
    const struct {
        const char* what;
        UINT32 size;
        BYTE* data;
        HRESULT expected;
    } refusals[] = {
        {"data with size 0", 0, data, E_POINTER},
        {"null data with a size", 36, nullptr, E_INVALIDARG},
    };
    // Created here and not taken from the fixture, which would already have initialised it.
    TestApo apo;
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apo.Initialize(c.size, c.data), c.expected);
    }
    Connections connections(CountingMediaType::Make(48000), CountingMediaType::Make(48000));
    EXPECT_EQ(connections.Lock(apo), APOERR_NOT_INITIALIZED) << "refused calls leave it uninitialised";
    EXPECT_EQ(apo.Initialize(sizeof(data), data), S_OK);
    // A second call is refused whatever its arguments, so both valid forms are tried: data with a
    // size, and neither of them.
    EXPECT_EQ(apo.Initialize(sizeof(data), data), APOERR_ALREADY_INITIALIZED);
    EXPECT_EQ(apo.Initialize(0, nullptr), APOERR_ALREADY_INITIALIZED);
    EXPECT_EQ(connections.Lock(apo), S_OK);
    EXPECT_EQ(apo.UnlockForProcess(), S_OK);
}

TEST_F(CBaseAudioProcessingObjectTest, LockAndUnlockInTurn) {
    // Starts at a value that is not a valid answer here, so the check for 0 shows that the method
    // really writes it.
    UINT32 channels = 99;
    EXPECT_EQ(apo_.GetInputChannelCount(&channels), S_OK);
    EXPECT_EQ(channels, 0u) << "no lock yet";
    EXPECT_EQ(apo_.GetInputChannelCount(nullptr), E_POINTER);

    // Different channel counts on the two sides show that the reported 6 comes from the input. The
    // lock still succeeds because kMustMatch requires equal rates and bits but not equal channels.
    Connections connections(CountingMediaType::Make(48000, 6), CountingMediaType::Make(48000, 2));
    EXPECT_EQ(connections.Lock(apo_), S_OK);
    EXPECT_EQ(apo_.validateCalls, 1);
    EXPECT_EQ(apo_.formatChecks, 2) << "one output and one input check for the pair";
    EXPECT_EQ(connections.Lock(apo_), APOERR_APO_LOCKED);
    // Still 1: the refused second lock must not reach the cache step, where it could disturb the
    // state in use.
    EXPECT_EQ(apo_.validateCalls, 1);
    EXPECT_EQ(apo_.GetInputChannelCount(&channels), S_OK);
    EXPECT_EQ(channels, 6u);
    EXPECT_EQ(apo_.UnlockForProcess(), S_OK);
    EXPECT_EQ(apo_.UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
    EXPECT_EQ(apo_.GetInputChannelCount(&channels), S_OK);
    EXPECT_EQ(channels, 6u) << "the last lock's count stays";
    EXPECT_EQ(connections.Lock(apo_), S_OK) << "lock and unlock pair up any number of times";
    EXPECT_EQ(apo_.UnlockForProcess(), S_OK);
}

TEST_F(CBaseAudioProcessingObjectTest, EachRefusalLeavesItUnlocked) {
    // Apart from the accepted longer output, an entry breaks one condition. Output frames may
    // exceed the input's but not fall below them: 481 passes and 479 fails against 480. A format
    // check that does not give S_OK is reported as APOERR_FORMAT_NOT_SUPPORTED, even when it was a
    // proposal or E_FAIL, whereas an error of the cache step comes back unchanged.
    const struct {
        const char* what;
        float inRate, outRate;
        DWORD inBits, outBits;
        UINT32 inFrames, outFrames;
        UINT32 numIn, numOut;
        HRESULT inputAnswer, outputAnswer, validateAnswer;
        HRESULT expected;
    } cases[] = {
        {"no input", 48000, 48000, 32, 32, 480, 480, 0, 1, S_OK, S_OK, S_OK, APOERR_NUM_CONNECTIONS_INVALID},
        {"two inputs", 48000, 48000, 32, 32, 480, 480, 2, 1, S_OK, S_OK, S_OK, APOERR_NUM_CONNECTIONS_INVALID},
        {"no output", 48000, 48000, 32, 32, 480, 480, 1, 0, S_OK, S_OK, S_OK, APOERR_NUM_CONNECTIONS_INVALID},
        {"two outputs", 48000, 48000, 32, 32, 480, 480, 1, 2, S_OK, S_OK, S_OK, APOERR_NUM_CONNECTIONS_INVALID},
        {"output shorter than input", 48000, 48000, 32, 32, 480, 479, 1, 1, S_OK, S_OK, S_OK,
         APOERR_INVALID_OUTPUT_MAXFRAMECOUNT},
        {"output longer than input", 48000, 48000, 32, 32, 480, 481, 1, 1, S_OK, S_OK, S_OK, S_OK},
        {"input proposes", 48000, 48000, 32, 32, 480, 480, 1, 1, S_FALSE, S_OK, S_OK, APOERR_FORMAT_NOT_SUPPORTED},
        {"output proposes", 48000, 48000, 32, 32, 480, 480, 1, 1, S_OK, S_FALSE, S_OK, APOERR_FORMAT_NOT_SUPPORTED},
        {"input refuses", 48000, 48000, 32, 32, 480, 480, 1, 1, APOERR_FORMAT_NOT_SUPPORTED, S_OK, S_OK,
         APOERR_FORMAT_NOT_SUPPORTED},
        {"output fails", 48000, 48000, 32, 32, 480, 480, 1, 1, S_OK, E_FAIL, S_OK, APOERR_FORMAT_NOT_SUPPORTED},
        {"rates differ", 48000, 44100, 32, 32, 480, 480, 1, 1, S_OK, S_OK, S_OK, APOERR_INVALID_CONNECTION_FORMAT},
        {"valid bits differ", 48000, 48000, 32, 24, 480, 480, 1, 1, S_OK, S_OK, S_OK, APOERR_INVALID_CONNECTION_FORMAT},
        {"cache step fails", 48000, 48000, 32, 32, 480, 480, 1, 1, S_OK, S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        apo_.inputAnswer = c.inputAnswer;
        apo_.outputAnswer = c.outputAnswer;
        apo_.validateAnswer = c.validateAnswer;
        // The same object serves the whole table, so the counter has to start again for each
        // entry.
        apo_.validateCalls = 0;
        Connections connections(CountingMediaType::Make(c.inRate, 2, c.inBits),
                                CountingMediaType::Make(c.outRate, 2, c.outBits), c.inFrames, c.outFrames);
        EXPECT_EQ(connections.Lock(apo_, c.numIn, c.numOut), c.expected);
        // The cache step is reached when the lock succeeds, and also when that step is itself what
        // fails, as in the last entry. Other refusals must come before it.
        const bool reachedCache = c.expected == S_OK || c.validateAnswer != S_OK;
        EXPECT_EQ(apo_.validateCalls, reachedCache ? 1 : 0);
        // Shows whether the lock took hold, and after a success also releases it, so the next
        // entry starts unlocked.
        EXPECT_EQ(apo_.UnlockForProcess(), c.expected == S_OK ? S_OK : APOERR_ALREADY_UNLOCKED);
        // The entries that answer S_FALSE create a third wrapper for a short time. Seeing 2 means
        // the base released that proposal although it refused the lock.
        EXPECT_EQ(CountingMediaType::live, 2) << "only the connections' formats are left";
    }
}

TEST_F(CBaseAudioProcessingObjectTest, MissingDescriptorsAndFormats) {
    Connections connections(CountingMediaType::Make(48000), CountingMediaType::Make(48000));
    APO_CONNECTION_DESCRIPTOR* none[1] = {nullptr};
    APO_CONNECTION_DESCRIPTOR* ins[1] = {&connections.input};
    APO_CONNECTION_DESCRIPTOR* outs[1] = {&connections.output};
    EXPECT_EQ(apo_.LockForProcess(1, nullptr, 1, outs), E_POINTER);
    EXPECT_EQ(apo_.LockForProcess(1, ins, 1, nullptr), E_POINTER);
    EXPECT_EQ(apo_.LockForProcess(1, none, 1, outs), E_POINTER);
    EXPECT_EQ(apo_.LockForProcess(1, ins, 1, none), E_POINTER);
    // Clears only the plain pointer in the descriptor. outFormat still owns the media type and
    // releases it as usual.
    connections.output.pFormat = nullptr;
    EXPECT_EQ(apo_.LockForProcess(1, ins, 1, outs), E_POINTER);
    EXPECT_EQ(apo_.UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
}

TEST_F(CBaseAudioProcessingObjectTest, MustMatchFlagsComeFromTheRecord) {
    TestApo lax(&kNoFlags);
    ASSERT_EQ(lax.Initialize(0, nullptr), S_OK);
    // Rate, channels and valid bits differ at once, so a must-match rule applied in spite of the
    // record would refuse the lock.
    Connections connections(CountingMediaType::Make(48000, 2, 32), CountingMediaType::Make(44100, 6, 24));
    EXPECT_EQ(connections.Lock(lax), S_OK) << "no flags: rate, bits and channels may differ";
    EXPECT_EQ(lax.UnlockForProcess(), S_OK);
    EXPECT_EQ(connections.Lock(lax, 2, 1), S_OK) << "the record allows two inputs";
    // The first lock has one pair and adds 2 checks. The second has two inputs and one output, so
    // two pairs add 4, which makes 6.
    EXPECT_EQ(lax.formatChecks, 6) << "two checks for each input/output pair";
    EXPECT_EQ(lax.UnlockForProcess(), S_OK);
}

TEST_F(CBaseAudioProcessingObjectTest, RegistrationPropertiesAreACopy) {
    EXPECT_EQ(apo_.GetRegistrationProperties(nullptr), E_POINTER);
    APO_REG_PROPERTIES* copy = nullptr;
    ASSERT_EQ(apo_.GetRegistrationProperties(&copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, static_cast<const APO_REG_PROPERTIES*>(&kMustMatch));
    EXPECT_EQ(std::memcmp(copy, &kMustMatch, sizeof(APO_REG_PROPERTIES)), 0);
    // The copy belongs to the caller and has to be freed with the COM task allocator.
    CoTaskMemFree(copy);

    // Not initialised on purpose or by need: the registration record can be read before Initialize
    // is called.
    TestApo two(&kTwoInterfaces);
    ASSERT_EQ(two.GetRegistrationProperties(&copy), S_OK);
    EXPECT_EQ(copy->u32NumAPOInterfaces, 2u);
    EXPECT_TRUE(copy->iidAPOInterfaceList[0] == kInterface);
    // The structure declares one id at offset 1076 and ends at 1092, so copy + 1 is the place a
    // second array element would take. The allocation must cover 1092 + 16 = 1108 bytes for this
    // read to be valid.
    const IID* second = reinterpret_cast<const IID*>(copy + 1);
    EXPECT_TRUE(*second == kSecondInterface) << "the second id follows the structure";
    EXPECT_EQ(copy->u32MajorVersion, 2u);
    EXPECT_EQ(copy->u32MinorVersion, 3u);
    CoTaskMemFree(copy);
}

TEST_F(CBaseAudioProcessingObjectTest, ResetAndFrameCounts) {
    EXPECT_EQ(apo_.Reset(), S_OK);
    // Includes 0 and the largest UINT32, where any added or scaled frame count would become
    // visible or wrap around.
    for (UINT32 frames : {0u, 1u, 480u, 0xFFFFFFFFu}) {
        EXPECT_EQ(apo_.CalcInputFrames(frames), frames);
        EXPECT_EQ(apo_.CalcOutputFrames(frames), frames);
    }
}

// A class that keeps the default format checks.
class DefaultFormatApo : public CBaseAudioProcessingObject {
public:
    // Leaves the format checks and the cache step to the base, and overrides just what is needed
    // to create an object.
    DefaultFormatApo() : CBaseAudioProcessingObject(&kMustMatch) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** result) override {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME*) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}
};

TEST(CBaseAudioProcessingObjectDefaultTest, DefaultFormatCheckTakesAnyUncompressedFormat) {
    DefaultFormatApo apo;
    CComPtr<IAudioMediaType> floatType = CountingMediaType::Make(48000);
    WAVEFORMATEX adpcm{};
    adpcm.wFormatTag = WAVE_FORMAT_ADPCM;
    adpcm.nChannels = 2;
    adpcm.nSamplesPerSec = 48000;
    CComPtr<IAudioMediaType> compressed;
    ASSERT_EQ(CreateAudioMediaType(&adpcm, sizeof(adpcm), &compressed), S_OK);
    for (bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        // Sends the same arguments to the input or the output check, so both directions are held
        // to the same rules.
        auto check = [&](IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** supported) {
            return input ? apo.IsInputFormatSupported(opposite, requested, supported)
                         : apo.IsOutputFormatSupported(opposite, requested, supported);
        };
        CComPtr<IAudioMediaType> supported;
        // The opposite format may be missing, while a missing requested format or result pointer
        // gives E_POINTER further down.
        EXPECT_EQ(check(nullptr, floatType, &supported), S_OK);
        EXPECT_EQ(static_cast<IAudioMediaType*>(supported), static_cast<IAudioMediaType*>(floatType));
        // Drops the reference from the successful call, so a pointer found after the refusals
        // could only come from them.
        supported = nullptr;
        EXPECT_EQ(check(compressed, floatType, &supported), APOERR_FORMAT_NOT_SUPPORTED);
        EXPECT_EQ(check(floatType, compressed, &supported), APOERR_FORMAT_NOT_SUPPORTED);
        EXPECT_TRUE(supported == nullptr);
        EXPECT_EQ(check(floatType, nullptr, &supported), E_POINTER);
        EXPECT_EQ(check(floatType, floatType, nullptr), E_POINTER);
    }
    // The last counted wrapper has to go before the count is read. compressed may stay, as it was
    // made by the factory directly and is not counted. Without the fixture there is no TearDown to
    // make this check.
    floatType = nullptr;
    EXPECT_EQ(CountingMediaType::live, 0);
}

}  // namespace
