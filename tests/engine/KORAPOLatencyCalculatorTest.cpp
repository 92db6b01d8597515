#include "engine/KORAPOLatencyCalculator.h"

#include "engine/KORAPOProcessChain.h"
#include "platform/ScopedHandle.h"
#include "tests/support/ChainModes.h"
#include "tests/support/ChainSignals.h"
#include "tests/support/StandinLibraryTest.h"
#include "tests/support/ScopedTempFolder.h"
#include "tests/support/StandinResampler.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using chainmodes::Entry;
using chainmodes::Mode;
using chainsignals::Samples;
using Modes = std::vector<std::shared_ptr<KORAPOOperatingMode>>;

namespace {

constexpr const wchar_t* kRenderGuid = L"{1A7E0C1C-0000-4000-8000-000000000001}";
constexpr const wchar_t* kCaptureGuid = L"{1A7E0C1C-0000-4000-8000-000000000002}";
// Locations handed to Calculate. The location goes into the cache key's name together with the
// rate, so results for two locations do not overwrite one another.
constexpr int32_t kEndpointEffect = 3;
constexpr int32_t kCapture = -1;

// Each test gets its own settings key, HKLM\Software\KorApoTest\<pid>\<test>,
// and a configuration file to stamp in a folder of its own.
class LatencyCalculatorTest : public StandinLibraryTest {
protected:
    // The process id in the path keeps test processes running side by side apart, and the test
    // name keeps tests within one process apart. Creating a key under HKLM needs the rights to
    // write there; without them the ASSERT fails, the test body is skipped and TearDown still
    // runs.
    void SetUp() override {
        StandinLibraryTest::SetUp();
        processKeyPath_ = L"Software\\KorApoTest\\" + std::to_wstring(GetCurrentProcessId());
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        for (char& c : name) {
            // Parameterised tests carry slashes in both suite and test name:
            // Rates/ImpulseAlignmentTest with parameter Render48000 becomes
            // Rates_ImpulseAlignmentTest.ImpulsesLeaveAtTheCalculatedLatency_Render48000.
            if (c == '/') c = '_';
        }
        // Widening char by char is enough because test names are C++ identifiers plus ASCII
        // suffixes.
        keyPath_ = processKeyPath_ + L"\\" + std::wstring(name.begin(), name.end());
        ScopedRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.Receive(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_TRUE(folder_.Ok());
        configPath_ = folder_.WriteFile(L"config.xml", "<configuration/>");
        ASSERT_FALSE(configPath_.empty());
    }

    // The test's own key goes first with everything below it, cache keys included. RegDeleteKeyW
    // refuses a key that still has subkeys, so the shared process key disappears once no test key
    // is left in it; its result is ignored for that reason.
    void TearDown() override {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath_.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, processKeyPath_.c_str());
        StandinLibraryTest::TearDown();
    }

    KORAPOEndpointInfo Endpoint(bool isRender = true) const {
        return chainmodes::Endpoint(isRender ? kRenderGuid : kCaptureGuid, isRender, keyPath_, configPath_);
    }

    // Takes the subkey name from the calculator itself, so a change to the naming scheme does not
    // break the tests, which care about separate caches and not about spelling.
    std::wstring CachePath(int32_t location, uint32_t rate) const {
        return keyPath_ + L"\\" + KORAPOLatencyCalculator::CacheKeyName(location, rate);
    }

    // A cached value: its type and 8 bytes; type REG_NONE when absent.
    struct Cached {
        DWORD type = REG_NONE;
        // Starting from zero matters for short values: a REG_DWORD fills the low four bytes and
        // the upper four stay 0, so the number still reads correctly.
        uint64_t value = 0;
    };
    // Accepts whatever type is stored, so a test can check the type as well as the number. An
    // absent key, an absent value and one longer than 8 bytes all come back as REG_NONE.
    Cached Read(int32_t location, uint32_t rate, const wchar_t* name) const {
        Cached cached;
        DWORD size = sizeof(cached.value);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, CachePath(location, rate).c_str(), name, RRF_RT_ANY, &cached.type,
                         &cached.value, &size) != ERROR_SUCCESS) {
            // RegGetValueW can fill in the type even when it fails, for instance when the data
            // does not fit, so the type is put back by hand.
            cached.type = REG_NONE;
        }
        return cached;
    }
    // Plants a value behind the calculator's back, creating the cache key if there is none yet.
    void Write(int32_t location, uint32_t rate, const wchar_t* name, DWORD type, uint64_t value) const {
        ScopedRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, CachePath(location, rate).c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.Receive(), nullptr),
                  ERROR_SUCCESS);
        // A REG_DWORD takes the first four bytes of the 64-bit value, which on little-endian
        // Windows are its low half: 12345 is stored as 12345 under either type.
        const DWORD size = type == REG_QWORD ? 8 : 4;
        ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(&value), size), ERROR_SUCCESS);
    }
    // Uses EXPECT because ASSERT needs a function returning void. On failure the caller gets 0 and
    // the test is already marked as failed.
    uint64_t Stamp() const {
        uint64_t stamp = 0;
        EXPECT_TRUE(KORAPOLatencyCalculator::ConfigFileStamp(configPath_, stamp));
        return stamp;
    }
    // A new last-write time, one hour after the current one.
    void Touch() const {
        // Changing a file time needs no more than the right to write attributes; the contents stay
        // as they are, so the stamp is the one thing that differs afterwards.
        ScopedHandle file(CreateFileW(configPath_.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file.is_valid());
        // File times count 100 ns steps, and 36000000000 of them are 3600 seconds. Setting the
        // time explicitly gives a different stamp at once, where rewriting the file could land on
        // the same clock tick.
        const uint64_t later = Stamp() + 36000000000ull;
        FILETIME time{static_cast<DWORD>(later), static_cast<DWORD>(later >> 32)};
        ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &time));
    }

    std::wstring processKeyPath_;
    std::wstring keyPath_;
    ScopedTempFolder folder_;
    std::wstring configPath_;
};

// One stereo chain of one Block64 wrapper: 128 frames.
Modes Block64Modes() {
    return {Mode("Music", "Laptop", {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Block64"})})};
}

}  // namespace

// The mono chain of the second mode holds two Block64 wrappers, 2 x 128 = 256 frames, and must win
// over the 128 frames of the stereo chain in the first. This fails if the search stops at the
// first mode, the first entry or the first chain that cannot be built.
TEST_F(LatencyCalculatorTest, TheLongestChainOfAnyModeAndLayoutSetsTheLatency) {
    // Layouts without an entry, a refused id and a refused format build
    // nothing and do not count.
    const Modes modes = {
        Mode("Music", "Laptop",
             {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Block64"}),
              Entry(kSpeakerMask7_1, kSpeakerMask7_1, true, {"KOR Block64", "KOR Refuse"}),
              Entry(kSpeakerMask5_1, kSpeakerMaskStereo, true, {"KOR Block64", "KOR InitFails"})}),
        Mode("Movie", "Laptop", {Entry(kSpeakerMaskMono, kSpeakerMaskMono, true, {"KOR Block64", "KOR Block64"})}),
    };
    // Worked for 96000 Hz: 256 frames at 48000 last as long as 512 at 96000, and the FIFO adds 5,
    // so the expected latency equals 517 endpoint frames, about 5.39 ms. The two parts are
    // converted separately because they are counted at different rates.
    struct Case {
        uint32_t rate;
        ChainLatency latency;
    };
    // At 96000 Hz the processes run at 48000, and the resample chain's FIFO
    // leads by 5 frames at 96000.
    const Case cases[] = {{48000, ChainLatencyFromFrames(256, 48000)},
                          {44100, ChainLatencyFromFrames(256, 44100)},
                          {96000, ChainLatencyFromFrames(256, 48000) + ChainLatencyFromFrames(5, 96000)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        KORAPOLatencyCalculator calculator;
        // The cases share one settings key, but the rate is part of the cache key's name, so none
        // of them can pick up the result of the one before.
        EXPECT_TRUE(calculator.Calculate(Endpoint(), modes, nullptr, c.rate, kEndpointEffect));
        EXPECT_EQ(calculator.GetLatency(), c.latency);
    }
}

// Init calls are the evidence here: a chain that gets built initialises its processes, so a count
// above zero means computed and a count of zero means read from the cache.
TEST_F(LatencyCalculatorTest, ACacheHitBuildsNoChain) {
    KORAPOLatencyCalculator first;
    ASSERT_TRUE(first.Calculate(Endpoint(), Block64Modes(), nullptr, 48000, kEndpointEffect));
    EXPECT_GT(Calls("Init"), 0);
    EXPECT_EQ(Read(kEndpointEffect, 48000, KORAPOLatencyCalculator::kCacheIdValue).value, Stamp());
    const Cached latency = Read(kEndpointEffect, 48000, KORAPOLatencyCalculator::kLatencyValue);
    EXPECT_EQ(latency.type, static_cast<DWORD>(REG_QWORD));
    EXPECT_EQ(latency.value, first.GetLatency());

    // Starts the call counts afresh, so the zero expected below covers the second calculation
    // alone. That one uses a new calculator object, which leaves the registry as the place its
    // answer came from.
    knobs_.Reset();
    KORAPOLatencyCalculator second;
    EXPECT_TRUE(second.Calculate(Endpoint(), Block64Modes(), nullptr, 48000, kEndpointEffect));
    EXPECT_EQ(second.GetLatency(), first.GetLatency());
    EXPECT_EQ(Calls("Init"), 0);
}

// Follows one cache through a hit, a stale stamp and a wrong value type. After each miss both the
// returned latency and the stored value must be right again, otherwise the next start would
// recompute as well.
TEST_F(LatencyCalculatorTest, ATouchedFileOrANonQwordLatencyIsRecomputedAndRewritten) {
    KORAPOLatencyCalculator calculator;
    ASSERT_TRUE(calculator.Calculate(Endpoint(), Block64Modes(), nullptr, 48000, kEndpointEffect));
    const ChainLatency computed = calculator.GetLatency();
    ASSERT_EQ(computed, ChainLatencyFromFrames(128, 48000));

    // While the stamp matches, the cache is believed.
    Write(kEndpointEffect, 48000, KORAPOLatencyCalculator::kLatencyValue, REG_QWORD, 12345);
    ASSERT_TRUE(calculator.Calculate(Endpoint(), Block64Modes(), nullptr, 48000, kEndpointEffect));
    EXPECT_EQ(calculator.GetLatency(), 12345u);

    // The file is now an hour younger than the cached id says, so the planted 12345 must be
    // dropped even though its type is right.
    Touch();
    knobs_.Reset();
    ASSERT_TRUE(calculator.Calculate(Endpoint(), Block64Modes(), nullptr, 48000, kEndpointEffect));
    EXPECT_EQ(calculator.GetLatency(), computed);
    EXPECT_GT(Calls("Init"), 0);
    EXPECT_EQ(Read(kEndpointEffect, 48000, KORAPOLatencyCalculator::kCacheIdValue).value, Stamp());
    EXPECT_EQ(Read(kEndpointEffect, 48000, KORAPOLatencyCalculator::kLatencyValue).value, computed);

    // The stamp was renewed by the previous calculation and matches again, which leaves the
    // REG_DWORD type as the sole reason to refuse this value.
    Write(kEndpointEffect, 48000, KORAPOLatencyCalculator::kLatencyValue, REG_DWORD, 12345);
    knobs_.Reset();
    ASSERT_TRUE(calculator.Calculate(Endpoint(), Block64Modes(), nullptr, 48000, kEndpointEffect));
    EXPECT_EQ(calculator.GetLatency(), computed);
    EXPECT_GT(Calls("Init"), 0);
    const Cached rewritten = Read(kEndpointEffect, 48000, KORAPOLatencyCalculator::kLatencyValue);
    EXPECT_EQ(rewritten.type, static_cast<DWORD>(REG_QWORD));
    EXPECT_EQ(rewritten.value, computed);
}

TEST_F(LatencyCalculatorTest, NothingBuiltGivesFalseZeroAndWritesNothing) {
    const Modes refused = {
        Mode("Music", "Laptop", {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Refuse"})})};
    // Three ways to end up with no chain: no modes, a mode whose one chain is refused, and a list
    // holding a null mode pointer. The trace prints the list size, so the last two both show as 1.
    for (const Modes& modes : {Modes{}, refused, Modes{nullptr}}) {
        SCOPED_TRACE(modes.size());
        KORAPOLatencyCalculator calculator;
        EXPECT_FALSE(calculator.Calculate(Endpoint(), modes, nullptr, 48000, kEndpointEffect));
        EXPECT_EQ(calculator.GetLatency(), 0u);
        EXPECT_EQ(Read(kEndpointEffect, 48000, KORAPOLatencyCalculator::kLatencyValue).type,
                  static_cast<DWORD>(REG_NONE));
        // Read gives REG_NONE for a key without the value too, so the key itself is opened here: a
        // failed calculation must not leave even an empty cache key behind.
        ScopedRegKey cache;
        EXPECT_NE(
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, CachePath(kEndpointEffect, 48000).c_str(), 0, KEY_READ, cache.Receive()),
            ERROR_SUCCESS);
    }
}

// Stream and endpoint effect get different chain lengths, 256 against 128 frames, so a cache
// shared between locations would show up as a wrong latency in the first pass. The second pass
// repeats the four cases and must find the four results intact.
TEST_F(LatencyCalculatorTest, EachLocationAndRateKeepsItsOwnCache) {
    // The stream effect loads a longer chain than the endpoint effect.
    const Modes endpointModes = Block64Modes();
    const Modes streamModes = {
        Mode("Music", "Laptop", {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Block64", "KOR Block64"})})};
    struct Case {
        int32_t location;
        uint32_t rate;
        const Modes* modes;
        ChainLatency latency;
    };
    const Case cases[] = {
        {kEndpointEffect, 48000, &endpointModes, ChainLatencyFromFrames(128, 48000)},
        {kEndpointEffect, 44100, &endpointModes, ChainLatencyFromFrames(128, 44100)},
        {1, 48000, &streamModes, ChainLatencyFromFrames(256, 48000)},
        {1, 44100, &streamModes, ChainLatencyFromFrames(256, 44100)},
    };
    for (int pass = 0; pass < 2; ++pass) {
        knobs_.Reset();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", location " << c.location << ", " << c.rate);
            KORAPOLatencyCalculator calculator;
            EXPECT_TRUE(calculator.Calculate(Endpoint(), *c.modes, nullptr, c.rate, c.location));
            EXPECT_EQ(calculator.GetLatency(), c.latency);
            EXPECT_EQ(Read(c.location, c.rate, KORAPOLatencyCalculator::kLatencyValue).value, c.latency);
        }
        if (pass == 1) EXPECT_EQ(Calls("Init"), 0) << "the second pass comes from the caches";
    }
    // Nothing lands in the settings key's own values.
    ScopedRegKey settings;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath_.c_str(), 0, KEY_READ, settings.Receive()), ERROR_SUCCESS);
    // A count other than 0 to begin with, so the final check passes only if RegQueryInfoKeyW has
    // written the zero.
    DWORD values = 99;
    ASSERT_EQ(RegQueryInfoKeyW(settings.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 0u);
}

TEST_F(LatencyCalculatorTest, WithoutSettingsKeyOrStampTheLatencyIsComputedEachTime) {
    KORAPOEndpointInfo noKey = Endpoint();
    // Lies below the test's key but is not created, so there is nowhere to look up or store a
    // result. Calculating must still succeed and must not create it.
    noKey.settingsKeyPath = keyPath_ + L"\\Missing";
    KORAPOEndpointInfo noFile = Endpoint();
    // Here the settings key exists and the file does not, which leaves a place to cache but no
    // stamp to compare.
    noFile.configFilePath = folder_.PathOf(L"missing.xml");
    for (int pass = 0; pass < 2; ++pass) {
        knobs_.Reset();
        KORAPOLatencyCalculator calculator;
        EXPECT_TRUE(calculator.Calculate(noKey, Block64Modes(), nullptr, 48000, kEndpointEffect));
        EXPECT_EQ(calculator.GetLatency(), ChainLatencyFromFrames(128, 48000));
        EXPECT_TRUE(calculator.Calculate(noFile, Block64Modes(), nullptr, 48000, kEndpointEffect));
        EXPECT_GT(Calls("Init"), 0) << "pass " << pass;
    }
    ScopedRegKey missing;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, noKey.settingsKeyPath.c_str(), 0, KEY_READ, missing.Receive()),
              ERROR_SUCCESS)
        << "the settings key is never made";
    EXPECT_EQ(Read(kEndpointEffect, 48000, KORAPOLatencyCalculator::kCacheIdValue).value, 0u)
        << "an unstamped file caches under id 0, which never hits";
}

TEST_F(LatencyCalculatorTest, StampIsTheLastWriteTime) {
    // Any value other than a plausible result would do: a failed call has to return false and
    // leave the caller's variable alone.
    uint64_t stamp = 7;
    EXPECT_FALSE(KORAPOLatencyCalculator::ConfigFileStamp(folder_.PathOf(L"missing.xml"), stamp));
    EXPECT_EQ(stamp, 7u);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(configPath_.c_str(), GetFileExInfoStandard, &data));
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(Stamp(),
              (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
}

namespace {

// Chains of every kind the stand-in offers. The 5.1 chain is the longest
// render chain; 7.1 to 7.1 names a refused id; 4-channel streams make an
// invalid key; the other pairs have no entry.
Modes AlignmentModes() {
    // The second entry covers 5.1 and 7.1 input with one combined mask. The 5.1 to 5.1 chain has
    // two Block64 wrappers, 256 frames, plus the hold of its BlockRate, and the shorter chains
    // must be padded up to that total. The Movie mode takes part in the calculation, while the
    // impulse test builds chains from the Music mode.
    return {
        Mode(
            "Music", "Laptop",
            {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Gain", "KOR Block64", "KOR BlockRate"}),
             Entry(kSpeakerMask5_1 | kSpeakerMask7_1, kSpeakerMaskStereo, true, {"Downmix", "KOR Gain", "KOR Block64"}),
             Entry(kSpeakerMaskMono, kSpeakerMaskStereo, true, {"Upmix", "KOR Gain", "KOR BlockRate"}),
             Entry(kSpeakerMaskStereo, kSpeakerMaskMono, true, {"Downmix", "KOR Block64"}),
             Entry(kSpeakerMask5_1, kSpeakerMask5_1, true, {"KOR Gain", "KOR BlockRate", "KOR Block64", "KOR Block64"}),
             Entry(kSpeakerMaskMono, kSpeakerMaskMono, true, {"KOR Gain"}),
             Entry(kSpeakerMask7_1, kSpeakerMask7_1, true, {"KOR Gain", "KOR Refuse"}),
             Entry(kSpeakerMaskMono, kSpeakerMaskMono, false, {"KOR Gain", "KOR BlockRate"}),
             Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, false, {"KOR Gain", "KOR Block64"}),
             Entry(kSpeakerMaskStereo, kSpeakerMaskMono, false, {"Downmix"})}),
        Mode("Movie", "Laptop", {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR BlockRate"})}),
    };
}

// The direction selects the endpoint id, the location given to Calculate and the set of layouts to
// try.
struct AlignmentCase {
    bool isRender;
    uint32_t rate;
};

// GoogleTest finds this overload through the type's namespace and uses it to print the parameter
// of a failing case.
std::ostream& operator<<(std::ostream& out, const AlignmentCase& c) {
    return out << (c.isRender ? "render " : "capture ") << c.rate;
}

class ImpulseAlignmentTest : public LatencyCalculatorTest, public testing::WithParamInterface<AlignmentCase> {};

}  // namespace

// Every chain an owner builds at a rate, bypassed or not, built or failed,
// lets an impulse out at the calculator's latency (in frames of the endpoint
// rate), plus the resampler's own two delays when the chain converts.
TEST_P(ImpulseAlignmentTest, ImpulsesLeaveAtTheCalculatedLatency) {
    // A render case runs 5 x 5 layouts, plain and bypassed, 50 chains in total; a capture case
    // runs 2 x 2 x 2 = 8. They all get the one latency calculated up front, as the chains of one
    // endpoint would.
    const AlignmentCase& param = GetParam();
    const uint32_t rate = param.rate;
    const Modes modes = AlignmentModes();
    KORAPOLatencyCalculator calculator;
    ASSERT_TRUE(calculator.Calculate(Endpoint(param.isRender), modes, nullptr, rate,
                                     param.isRender ? kEndpointEffect : kCapture));
    const ChainLatency latency = calculator.GetLatency();
    const double reportedFrames = static_cast<double>(ChainLatencyToFrames(latency, rate));

    const std::vector<uint32_t> layouts =
        param.isRender ? std::vector<uint32_t>{1, 2, 4, 6, 8} : std::vector<uint32_t>{1, 2};
    const uint32_t period = rate / 100;
    // Puts the impulse 7 frames into the fourth period, at frame 1447 for 48000 Hz, so it does not
    // sit on a period boundary.
    const uint32_t at = 3 * period + 7;
    for (uint32_t in : layouts) {
        for (uint32_t out : layouts) {
            for (bool bypass : {false, true}) {
                SCOPED_TRACE(testing::Message() << in << " to " << out << (bypass ? " bypassed" : ""));
                KORAPOProcessChain chain;
                ChainKey key;
                key.endpoint = Endpoint(param.isRender);
                key.mode = *modes[0];
                key.inputMask = SpeakerMaskOfChannels(in);
                key.outputMask = SpeakerMaskOfChannels(out);
                key.sampleRate = rate;
                chain.SetStreamFormat(in, out, rate);
                // The target comes before the construction; the result of ConstructChain is not
                // checked, because several pairs are meant to fail. A failed chain is then set to
                // bypass, and UpdateLatency comes last so that it sees the final bypass flag.
                chain.SetTargetLatency(latency);
                chain.ConstructChain(key);
                chain.SetBypass(bypass || !chain.IsConstructed());
                chain.UpdateLatency();

                double expected = reportedFrames;
                double up = 0;
                double down = 0;
                const uint32_t internal = chain.GetInternalRate();
                // A bypassed chain works at the stream's rate, and an internal rate of 0 means the
                // processes do too, so in both cases the resampler adds nothing.
                const bool converts = !chain.GetBypass() && internal != 0;
                if (converts) {
                    const uint32_t channels = chain.GetChannels();
                    up = standin::DelayFrames(rate, internal, channels);
                    down = standin::DelayFrames(internal, rate, channels);
                    ASSERT_GE(up, 0.0) << "resampler stand-in not registered";
                    // The first delay is counted in frames of the internal rate and has to be
                    // scaled: 10 frames at 48000 are 20 at 96000. The second is already in
                    // endpoint frames.
                    expected += up * rate / internal + down;
                }
                // Room for the impulse to come out and a few periods beyond.
                const uint32_t frames = period * (5 + static_cast<uint32_t>(std::ceil((at + expected) / period)));
                // Worked for 48000 Hz with an expected delay of 300 frames: (1447 + 300) / 480
                // rounds up to 4, plus 5 gives 9 periods, 4320 frames.
                const Samples output =
                    chainsignals::Run(chain, chainsignals::Impulse(frames, in, at), in, out, rate, period);
                const int measured = chainsignals::PeakFrame(output, out) - static_cast<int>(at);
                // Exact but for truncation without conversion. Two band-limited
                // minimum-phase conversions place an impulse's peak within 2
                // frames of their stated delays, and a pulse band-limited at
                // the internal rate is that rate's frame wide: a converting
                // chain gets 2 frames, or one frame of the internal rate when
                // that is longer.
                const double tolerance = converts ? std::max(2.0, static_cast<double>(rate) / internal) : 1.0;
                // A capture stream at 48000 Hz with processes at 16000 gets 48000 / 16000 = 3
                // frames; render at 96000 with 48000 inside gets 2.
                EXPECT_NEAR(measured, expected, tolerance)
                    << "reported " << reportedFrames << " frames (" << latency << " x 10 ns)"
                    << (converts ? " plus the resampler's delays " : "")
                    << (converts ? std::to_string(up) + " + " + std::to_string(down) : std::string()) << ", measured "
                    << measured << (converts ? ", internal rate " + std::to_string(internal) : std::string());
            }
        }
    }
}

// The rates include ones the processes run at directly, such as 48000 for render and 16000 for
// capture, and ones that need converting up or down, such as 22050 and 96000.
INSTANTIATE_TEST_SUITE_P(
    Rates, ImpulseAlignmentTest,
    testing::Values(AlignmentCase{true, 8000}, AlignmentCase{true, 11025}, AlignmentCase{true, 16000},
                    AlignmentCase{true, 22050}, AlignmentCase{true, 32000}, AlignmentCase{true, 44100},
                    AlignmentCase{true, 48000}, AlignmentCase{true, 88200}, AlignmentCase{true, 96000},
                    AlignmentCase{true, 176400}, AlignmentCase{true, 192000}, AlignmentCase{false, 16000},
                    AlignmentCase{false, 44100}, AlignmentCase{false, 48000}),
    [](const testing::TestParamInfo<AlignmentCase>& info) {
        // Builds names like Render44100. GoogleTest allows letters, digits and underscores here,
        // so the printed form with its space cannot serve as a name.
        return std::string(info.param.isRender ? "Render" : "Capture") + std::to_string(info.param.rate);
    });
