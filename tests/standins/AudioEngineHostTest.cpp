// The host program as a user runs it: a generated signal, a file played
// through the registered module's render APOs (the test prefix registers
// it), and the files and arguments it refuses, with a message, a non-zero
// exit and no output.
#include "standins/audioengine/TestSignal.h"
#include "standins/audioengine/WavFile.h"

#include "platform/ScopedHandle.h"
#include "tests/support/LoadedModule.h"
#include "tests/support/ScopedTempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

std::wstring HostPath() { return BuiltFilePath(L"..\\..\\standins\\audioengine\\AudioEngineHost.exe"); }

// The exit code starts as all ones, so a host that could not be started is not mistaken for one
// that exited with 0, 1 or 2.
struct HostRun {
    DWORD exitCode = ~0u;
    std::string output;  // stdout and stderr
};

// Runs the host with the arguments and collects what it prints.
HostRun RunHost(const std::wstring& arguments) {
    HostRun run;
    // Makes both pipe ends inheritable, which the child needs in order to write to its end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    ScopedHandle reader(readEnd);
    ScopedHandle writer(writeEnd);
    // Takes the read end back out of inheritance, so the child receives only the end it writes to.
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + HostPath() + L"\" " + arguments;
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. Handle inheritance has to be on for the redirected output to reach the child.
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return run;
    ScopedHandle processHandle(process.hProcess);
    ScopedHandle threadHandle(process.hThread);
    // Closes this process's copy of the write end before reading. ReadFile reports the end of the
    // pipe only when no write handle is left, so with this one open the loop would still wait
    // after the host had exited.
    writer.reset();
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    // Waiting comes after the pipe is drained: a host that filled the pipe would block in its
    // write and not exit. If the wait times out, the exit code read is STILL_ACTIVE (259), which
    // matches no expected code.
    WaitForSingleObject(processHandle.get(), 60000);
    GetExitCodeProcess(processHandle.get(), &run.exitCode);
    return run;
}

// Keeps a path with spaces one argument, as in "signal 16000.wav" below.
std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }
// Cuts each wide character to one char, which keeps ASCII text unchanged. It serves messages and
// expected output only.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class AudioEngineHostTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder to write in.
    void SetUp() override { ASSERT_TRUE(folder_.Ok()); }
    ScopedTempFolder folder_;
};

TEST_F(AudioEngineHostTest, GeneratesTheTestSignalAtAnyRateAndLayout) {
    const struct {
        uint32_t rate;
        uint32_t channels;
    } cases[] = {{16000, 1}, {44100, 6}, {192000, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        // The rate in the name gives each case its own file, so a case cannot pass by reading the
        // file of the one before.
        const std::wstring path = folder_.PathOf(L"signal " + std::to_wstring(c.rate) + L".wav");
        const HostRun run = RunHost(L"--generate " + Quoted(path) + L" --rate " + std::to_wstring(c.rate) +
                                    L" --channels " + std::to_wstring(c.channels));
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        WavAudio audio;
        std::wstring error;
        ASSERT_TRUE(ReadWavFile(path, audio, error));
        EXPECT_EQ(audio.sampleRate, c.rate);
        EXPECT_EQ(audio.channels, c.channels);
        // The signal's frame count depends on the rate, so the expected length is taken from the
        // layout at that rate and not from a fixed number.
        EXPECT_EQ(audio.Frames(), TestSignalLayoutAt(c.rate).totalFrames);
    }
}

TEST_F(AudioEngineHostTest, PlaysAGeneratedFileThroughTheModule) {
    const std::wstring in = folder_.PathOf(L"in.wav");
    const std::wstring out = folder_.PathOf(L"out.wav");
    ASSERT_EQ(RunHost(L"--generate " + Quoted(in) + L" --rate 44100 --channels 2").exitCode, 0u);
    const HostRun run = RunHost(Quoted(in) + L" " + Quoted(out) + L" --lfx --mfx");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    // Only the labels of the figures are looked for, since measured times differ from run to run.
    // The DllCanUnloadNow value is exact: zero is S_OK, by which the module says that nothing in
    // it is still in use.
    for (const char* figure : {"LFX latency", "SFX latency", "MFX latency", "EFX latency", "total latency",
                               "99th percentile", "x real time", "SFX effects", "DllCanUnloadNow: 0x00000000"})
        EXPECT_NE(run.output.find(figure), std::string::npos) << figure << "\n" << run.output;
    WavAudio audio;
    WavAudio original;
    std::wstring error;
    ASSERT_TRUE(ReadWavFile(out, audio, error)) << Narrow(error);
    ASSERT_TRUE(ReadWavFile(in, original, error)) << Narrow(error);
    EXPECT_EQ(audio.sampleRate, 44100u);
    EXPECT_EQ(audio.channels, 2u);
    EXPECT_EQ(audio.Frames(), TestSignalLayoutAt(44100).totalFrames);
    // The host's endpoint has no settings, so its managers do not bind and
    // the APOs pass the audio through; as Windows 7 (this prefix's version)
    // a period after silence is not faded in, so every sample comes back,
    // and silent periods are written as the zeros they stand for.
    EXPECT_TRUE(audio.samples == original.samples);
}

TEST_F(AudioEngineHostTest, RefusedFilesAndArgumentsLeaveNoOutput) {
    // A well-formed file with one channel, so the render case below is refused for its channel
    // count and not for its format.
    const std::wstring mono = folder_.PathOf(L"mono.wav");
    ASSERT_EQ(RunHost(L"--generate " + Quoted(mono) + L" --channels 1").exitCode, 0u);
    const std::wstring text = folder_.WriteFile(L"text.wav", "not a wave file");
    const std::wstring out = folder_.PathOf(L"out.wav");
    // Exit code 1 goes with a command line that cannot be understood and prints the usage; 2 goes
    // with a file or value that is refused, and the message names the cause.
    const struct {
        const char* name;
        std::wstring arguments;
        DWORD exitCode;
        std::string message;
    } cases[] = {
        {"not RIFF", Quoted(text) + L" " + Quoted(out), 2, Narrow(text) + ": not a RIFF file"},
        {"missing", Quoted(folder_.PathOf(L"absent.wav")) + L" " + Quoted(out), 2, "cannot be opened"},
        {"mono for render", Quoted(mono) + L" " + Quoted(out), 2, "1 channels; render endpoints take 2, 6 or 8"},
        {"no output named", Quoted(mono), 1, "usage"},
        {"unknown option", Quoted(mono) + L" " + Quoted(out) + L" --loud", 1, "usage"},
        {"generate out of range", L"--generate " + Quoted(out) + L" --rate 400000", 2, "400000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = RunHost(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // The cases share this output path, and none may create it. A file left behind by one case
        // would also fail the cases after it.
        EXPECT_EQ(GetFileAttributesW(out.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

}  // namespace
