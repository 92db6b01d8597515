// The host program as a user runs it: a generated signal, a file played
// through the registered module's APOs (the test prefix registers it) over
// the shipped configuration, a capture file whose tone reaches the render
// output through the pipe, and the files, arguments and classes it refuses,
// with a message, a non-zero exit and no output.
#include "standins/audioengine/TestSignal.h"
#include "standins/audioengine/WavFile.h"

#include "platform/ScopedHandle.h"
#include "tests/support/LoadedModule.h"
#include "tests/support/ScopedTempFolder.h"
#include "tests/support/WavBytes.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring HostPath() { return BuiltFilePath(L"..\\..\\standins\\audioengine\\AudioEngineHost.exe"); }

struct HostRun {
    DWORD exitCode = ~0u;
    std::string output;  // stdout and stderr
};

// Runs the host with the arguments and collects what it prints.
HostRun RunHost(const std::wstring& arguments) {
    HostRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    ScopedHandle reader(readEnd);
    ScopedHandle writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + HostPath() + L"\" " + arguments;
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return run;
    ScopedHandle processHandle(process.hProcess);
    ScopedHandle threadHandle(process.hThread);
    writer.reset();
    // Read while the host runs, and what is left once it has ended: not to
    // the pipe's end, since a process the host starts (the desktop process,
    // for the first single-threaded COM apartment) may inherit its write end
    // and outlive it.
    char buffer[4096];
    const ULONGLONG deadline = GetTickCount64() + 120000;
    for (bool ended = false; !ended;) {
        ended = WaitForSingleObject(processHandle.get(), 10) == WAIT_OBJECT_0;
        if (!ended && GetTickCount64() > deadline) {
            TerminateProcess(processHandle.get(), 99);
            WaitForSingleObject(processHandle.get(), INFINITE);
            ended = true;
        }
        DWORD available = 0;
        while (PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            DWORD got = 0;
            if (!ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
            run.output.append(buffer, got);
        }
    }
    GetExitCodeProcess(processHandle.get(), &run.exitCode);
    return run;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The render path's latency in frames, as the host prints it; -1 if absent.
long TotalLatencyFrames(const std::string& output) {
    const size_t line = output.find("total latency:");
    if (line == std::string::npos) return -1;
    const size_t end = output.find(" frames", line);
    if (end == std::string::npos) return -1;
    const size_t start = output.rfind(' ', end - 1);
    return std::strtol(output.c_str() + start + 1, nullptr, 10);
}

// A WAV file of the given header fields and data, for the refusals.
struct WavBytes {
    uint16_t tag = 3;  // float
    uint16_t channels = 2;
    uint32_t rate = 48000;
    uint16_t bits = 32;
    bool form = true;  // "WAVE"
    bool fmt = true;   // a fmt chunk
    bool data = true;  // a data chunk
    uint32_t dataBytes = 64;
    uint32_t statedBytes = 64;

    std::string Bytes() const {
        std::string chunks;
        if (fmt) chunks += wavbytes::Chunk("fmt ", wavbytes::FmtBody({tag, channels, rate, bits, 0}));
        if (data) chunks += wavbytes::Chunk("data", std::string(dataBytes, '\0'), statedBytes);
        return wavbytes::Riff(form ? "WAVE" : "AVI ", chunks);
    }
};

// Samples of one channel.
std::vector<float> Channel(const WavAudio& audio, uint32_t channel) {
    std::vector<float> result(audio.Frames());
    for (uint32_t f = 0; f < audio.Frames(); ++f)
        result[f] = audio.samples[static_cast<size_t>(f) * audio.channels + channel];
    return result;
}

class AudioEngineHostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ok()); }

    std::wstring Generate(const std::wstring& name, uint32_t rate, uint32_t channels) {
        const std::wstring path = folder_.PathOf(name);
        const HostRun run = RunHost(L"--generate " + Quoted(path) + L" --rate " + std::to_wstring(rate) +
                                    L" --channels " + std::to_wstring(channels));
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        return path;
    }

    static WavAudio Read(const std::wstring& path) {
        WavAudio audio;
        std::wstring error;
        EXPECT_TRUE(ReadWavFile(path, audio, error)) << Narrow(error);
        return audio;
    }

    ScopedTempFolder folder_;
};

TEST_F(AudioEngineHostTest, GeneratesTheTestSignalAtAnyRateAndLayout) {
    const struct {
        uint32_t rate;
        uint32_t channels;
    } cases[] = {{16000, 1}, {44100, 6}, {192000, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        const std::wstring path = Generate(L"signal " + std::to_wstring(c.rate) + L".wav", c.rate, c.channels);
        const WavAudio audio = Read(path);
        EXPECT_EQ(audio.sampleRate, c.rate);
        EXPECT_EQ(audio.channels, c.channels);
        EXPECT_EQ(audio.Frames(), TestSignalLayoutAt(c.rate).totalFrames);
    }
}

// SFX and EFX over the shipped configuration: the stereo SFX chain halves
// the signal, the EFX chain adds what the pipe brings (nothing here), and
// both delay it by the latency they report. As Windows 7 (this prefix's
// version) a silent period's output is flagged silent, so the impulse's
// delayed copy is lost; from the sine on the sound is continuous.
TEST_F(AudioEngineHostTest, PlaysAGeneratedFileThroughTheShippedChains) {
    const std::wstring in = Generate(L"in.wav", 48000, 2);
    const std::wstring out = folder_.PathOf(L"out.wav");
    const HostRun run = RunHost(Quoted(in) + L" " + Quoted(out));
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const WavAudio original = Read(in);
    const WavAudio audio = Read(out);
    EXPECT_EQ(audio.sampleRate, 48000u);
    EXPECT_EQ(audio.channels, 2u);
    ASSERT_EQ(audio.Frames(), original.Frames());

    const long latency = TotalLatencyFrames(run.output);
    ASSERT_GT(latency, 0) << run.output;
    const TestSignalLayout layout = TestSignalLayoutAt(48000);
    const uint32_t from = layout.sineStart + static_cast<uint32_t>(latency);
    for (uint32_t channel = 0; channel < 2; ++channel) {
        const std::vector<float> x = Channel(original, channel);
        const std::vector<float> y = Channel(audio, channel);
        uint32_t differing = 0;
        for (uint32_t f = from; f < y.size(); ++f)
            if (y[f] != 0.5f * x[f - latency]) ++differing;
        EXPECT_EQ(differing, 0u) << "channel " << channel;
    }
}

// All four render classes in graph order, and what the host prints.
TEST_F(AudioEngineHostTest, PlaysThroughTheFourRenderClassesAndPrintsTheFigures) {
    const std::wstring in = Generate(L"in.wav", 44100, 6);
    const std::wstring out = folder_.PathOf(L"out.wav");
    const HostRun run = RunHost(Quoted(in) + L" " + Quoted(out) + L" --lfx --mfx");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    for (const char* figure :
         {"LFX latency", "SFX latency", "MFX latency", "EFX latency", "total latency", "99th percentile", "x real time",
          "allocations", "zero-time-out waits", "SFX effects", "DllCanUnloadNow: 0x00000000"})
        EXPECT_NE(run.output.find(figure), std::string::npos) << figure << "\n" << run.output;
    const WavAudio audio = Read(out);
    EXPECT_EQ(audio.sampleRate, 44100u);
    EXPECT_EQ(audio.channels, 6u);
    EXPECT_EQ(audio.Frames(), TestSignalLayoutAt(44100).totalFrames);
}

WavAudio Sine(uint32_t channels, uint32_t seconds, double hz, float amplitude) {
    WavAudio audio;
    audio.sampleRate = 48000;
    audio.channels = channels;
    audio.samples.resize(static_cast<size_t>(seconds) * 48000 * channels);
    for (size_t f = 0; f < audio.Frames(); ++f)
        for (uint32_t c = 0; c < channels; ++c)
            audio.samples[f * channels + c] =
                amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979 * hz * f / 48000.0));
    return audio;
}

// The capture APO runs on its own input each period; its voice process sends
// the input through the pipe and the stereo EFX chain mixes it into the
// render output, so the output is the halved, delayed render input plus the
// capture tone. The periods keep real time; the pipe's reader thread starts
// late under Wine (its apartment waits for a desktop process that cannot
// start here, about 10 s), so only the last two seconds are checked.
TEST_F(AudioEngineHostTest, CaptureToneReachesTheRenderOutputThroughThePipe) {
    constexpr uint32_t kSeconds = 16;
    const WavAudio render = Sine(2, kSeconds, 100.0, 0.1f);
    const std::wstring in = folder_.PathOf(L"render.wav");
    const std::wstring capture = folder_.PathOf(L"capture.wav");
    const std::wstring out = folder_.PathOf(L"out.wav");
    std::wstring error;
    ASSERT_TRUE(WriteWavFile(in, render, error)) << Narrow(error);
    ASSERT_TRUE(WriteWavFile(capture, Sine(1, kSeconds, 500.0, 0.25f), error)) << Narrow(error);
    const HostRun run = RunHost(Quoted(in) + L" " + Quoted(out) + L" --capture " + Quoted(capture));
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("capture latency"), std::string::npos) << run.output;
    const long latency = TotalLatencyFrames(run.output);
    ASSERT_GT(latency, 0) << run.output;

    // What is left after the render path: its level and zero crossings (a
    // 500 Hz tone crosses 1000 times a second).
    const WavAudio audio = Read(out);
    ASSERT_EQ(audio.Frames(), render.Frames());
    for (uint32_t channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const std::vector<float> x = Channel(render, channel);
        const std::vector<float> y = Channel(audio, channel);
        double energy = 0;
        int crossings = 0;
        float previous = 0;
        const size_t start = y.size() - 2 * 48000;
        for (size_t f = start; f < y.size(); ++f) {
            const float rest = y[f] - 0.5f * x[f - latency];
            energy += static_cast<double>(rest) * rest;
            if (f > start && (rest > 0) != (previous > 0)) ++crossings;
            previous = rest;
        }
        EXPECT_NEAR(std::sqrt(energy / (2 * 48000)), 0.25 / std::sqrt(2.0), 0.02) << run.output;
        EXPECT_NEAR(crossings, 2000, 40) << run.output;
    }
}

TEST_F(AudioEngineHostTest, RefusedFilesAndArgumentsLeaveNoOutput) {
    const std::wstring mono = Generate(L"mono.wav", 48000, 1);
    const std::wstring stereo = Generate(L"stereo.wav", 48000, 2);
    const std::wstring six = Generate(L"six.wav", 48000, 6);
    const std::wstring out = folder_.PathOf(L"out.wav");
    auto file = [this](const wchar_t* name, const WavBytes& bytes) { return folder_.WriteFile(name, bytes.Bytes()); };
    WavBytes notWave, noFmt, noData, mp3, nine, slow, fast, shortData;
    notWave.form = false;
    noFmt.fmt = false;
    noData.data = false;
    mp3.tag = 0x55;
    nine.channels = 9;
    slow.rate = 4000;
    fast.rate = 400000;
    shortData.statedBytes = 6400;
    const std::wstring text = folder_.WriteFile(L"text.wav", "not a wave file");
    const std::wstring paths[] = {file(L"notwave.wav", notWave), file(L"nofmt.wav", noFmt),
                                  file(L"nodata.wav", noData),   file(L"mp3.wav", mp3),
                                  file(L"nine.wav", nine),       file(L"slow.wav", slow),
                                  file(L"fast.wav", fast),       file(L"short.wav", shortData)};
    const struct {
        const char* name;
        std::wstring arguments;
        DWORD exitCode;
        std::string message;
    } cases[] = {
        {"not RIFF", Quoted(text) + L" " + Quoted(out), 2, Narrow(text) + ": not a RIFF file"},
        {"not WAVE", Quoted(paths[0]) + L" " + Quoted(out), 2, Narrow(paths[0]) + ": a RIFF file of form"},
        {"no fmt", Quoted(paths[1]) + L" " + Quoted(out), 2, Narrow(paths[1]) + ": no fmt chunk"},
        {"no data", Quoted(paths[2]) + L" " + Quoted(out), 2, Narrow(paths[2]) + ": no data chunk"},
        {"another tag", Quoted(paths[3]) + L" " + Quoted(out), 2, Narrow(paths[3]) + ": unsupported format tag 85"},
        {"nine channels", Quoted(paths[4]) + L" " + Quoted(out), 2, Narrow(paths[4]) + ": channel count 9 outside"},
        {"rate too low", Quoted(paths[5]) + L" " + Quoted(out), 2, Narrow(paths[5]) + ": sample rate 4000 Hz outside"},
        {"rate too high", Quoted(paths[6]) + L" " + Quoted(out), 2,
         Narrow(paths[6]) + ": sample rate 400000 Hz outside"},
        {"less data than stated", Quoted(paths[7]) + L" " + Quoted(out), 2,
         Narrow(paths[7]) + ": the data chunk states 6400 bytes"},
        {"missing", Quoted(folder_.PathOf(L"absent.wav")) + L" " + Quoted(out), 2, "absent.wav: cannot be opened"},
        {"mono for render", Quoted(mono) + L" " + Quoted(out), 2, "1 channels; render endpoints take 2, 6 or 8"},
        {"bad capture file", Quoted(stereo) + L" " + Quoted(out) + L" --capture " + Quoted(text), 2,
         Narrow(text) + ": not a RIFF file"},
        {"six channels for capture", Quoted(stereo) + L" " + Quoted(out) + L" --capture " + Quoted(six), 2,
         "6 channels; capture endpoints take 1 or 2"},
        {"missing configuration",
         Quoted(stereo) + L" " + Quoted(out) + L" --config " + Quoted(folder_.PathOf(L"absent.xml")), 2,
         "absent.xml: the configuration file cannot be found"},
        {"no output named", Quoted(mono), 1, "usage"},
        {"unknown option", Quoted(mono) + L" " + Quoted(out) + L" --loud", 1, "usage"},
        {"class id not a GUID", Quoted(stereo) + L" " + Quoted(out) + L" --apo SFX", 1, "usage"},
        {"generate out of range", L"--generate " + Quoted(out) + L" --rate 400000", 2, "400000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = RunHost(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(GetFileAttributesW(out.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// A class the prefix does not know, as an unregistered module leaves the
// engine: a clear message naming the class, exit 3, no output.
TEST_F(AudioEngineHostTest, UnregisteredClassIsAClearError) {
    const std::wstring in = Generate(L"in.wav", 48000, 2);
    const std::wstring out = folder_.PathOf(L"out.wav");
    const HostRun run = RunHost(Quoted(in) + L" " + Quoted(out) + L" --apo {7A5E0019-00BE-4000-8000-000000000019}");
    EXPECT_EQ(run.exitCode, 3u) << run.output;
    EXPECT_NE(run.output.find("{7A5E0019-00BE-4000-8000-000000000019} is not registered"), std::string::npos)
        << run.output;
    EXPECT_EQ(GetFileAttributesW(out.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
