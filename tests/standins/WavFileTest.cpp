// WAV files through the multimedia file I/O: the sample formats read, the
// float files written, and every file the host refuses, named with its reason.
#include "standins/audioengine/WavFile.h"

#include "tests/support/ScopedTempFolder.h"
#include "tests/support/WavBytes.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace wavbytes;

// An extensible fmt body whose subformat is the base GUID of subTag.
std::string ExtensibleFmtBody(uint32_t subTag, uint32_t channels, uint32_t bits) {
    // Builds on the plain fmt fields with the extensible tag 0xFFFE; the real sample format then
    // stands in the subformat GUID.
    std::string body = FmtBody({0xFFFE, channels, 48000, bits, 0});
    // Counts the extension bytes that follow: 2 for the valid bits, 4 for the channel mask and 16
    // for the GUID, 22 in all.
    Put16(body, 22);
    Put16(body, bits);
    Put32(body, 0);
    // The GUID begins with the format tag, low byte first; the 14 bytes after it are the same for
    // each tag.
    Put16(body, subTag);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    body.append(reinterpret_cast<const char*>(tail), sizeof tail);
    return body;
}

// Sample bytes for a 16-bit data chunk. The cast keeps the two's complement bits, so -32768 is
// stored as 0x8000.
std::string Pcm16(std::initializer_list<int16_t> samples) {
    std::string bytes;
    for (int16_t s : samples) Put16(bytes, static_cast<uint16_t>(s));
    return bytes;
}

// Binary mode keeps line-end bytes as they are in the file. A file that cannot be opened gives an
// empty string, which callers must check before indexing.
std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True for a folder as well as for a file.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Each test gets a fixture object, and so a temporary folder, of its own; without the folder the
// test stops in SetUp.
class WavFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ok()); }

    // Writes the bytes to a file and reads them back through ReadWavFile. The name is the same on
    // each call, so a test that loops replaces its earlier file. A failed read is reported but
    // does not end the test, as a fatal assertion cannot be used in a function that returns a
    // value.
    WavAudio Read(const std::string& bytes) {
        WavAudio audio;
        std::wstring error;
        const std::wstring path = folder_.WriteFile(L"in.wav", bytes);
        EXPECT_TRUE(ReadWavFile(path, audio, error)) << std::string(error.begin(), error.end());
        return audio;
    }

    ScopedTempFolder folder_;
};

TEST_F(WavFileTest, ReadsPcm16ToFullScaleFloat) {
    const WavAudio audio =
        Read(Riff("WAVE", Chunk("fmt ", FmtBody({})) + Chunk("data", Pcm16({-32768, 0, 16384, 32767}))));
    EXPECT_EQ(audio.sampleRate, 48000u);
    EXPECT_EQ(audio.channels, 2u);
    ASSERT_EQ(audio.Frames(), 2u);
    // Samples are divided by 32768, so only the negative end reaches full scale: 16384 gives 0.5
    // and 32767 stays just below 1. Four samples on two channels make the two frames.
    EXPECT_EQ(audio.samples, (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
}

TEST_F(WavFileTest, ReadsPcm24SignExtended) {
    std::string data;
    // Three bytes a sample, lowest first. 0xFFFFFF stands for -1 and must read as -1/8388608;
    // without sign extension it would come out just under 2.
    for (uint32_t s : {0x800000u, 0xFFFFFFu, 0x400000u, 0x7FFFFFu, 0x000001u}) {
        data += static_cast<char>(s & 0xFF);
        data += static_cast<char>((s >> 8) & 0xFF);
        data += static_cast<char>((s >> 16) & 0xFF);
    }
    // Five mono frames: 15 bytes, a padded odd chunk.
    const WavAudio audio = Read(Riff("WAVE", Chunk("fmt ", FmtBody({1, 1, 44100, 24, 0})) + Chunk("data", data)));
    EXPECT_EQ(audio.sampleRate, 44100u);
    EXPECT_EQ(audio.samples, (std::vector<float>{-1.0f, -1.0f / 8388608, 0.5f, 8388607.0f / 8388608, 1.0f / 8388608}));
}

TEST_F(WavFileTest, ReadsFloatPlainAndExtensible) {
    // 1.5 lies beyond full scale and must come through unclipped.
    const float values[] = {0.25f, -0.75f, 1.5f, -0.0f};
    const std::string data(reinterpret_cast<const char*>(values), sizeof values);
    const struct {
        const char* name;
        std::string fmt;
    } cases[] = {
        {"plain", FmtBody({3, 2, 48000, 32, 0})},
        {"extensible", ExtensibleFmtBody(3, 2, 32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WavAudio audio = Read(Riff("WAVE", Chunk("fmt ", c.fmt) + Chunk("data", data)));
        ASSERT_EQ(audio.samples.size(), 4u);
        // Compares bytes because == takes -0.0 and 0.0 as equal and would miss a lost sign.
        EXPECT_EQ(std::memcmp(audio.samples.data(), values, sizeof values), 0);
    }
}

TEST_F(WavFileTest, FindsChunksInAnyOrderPastOthers) {
    const std::string fmt = Chunk("fmt ", ExtensibleFmtBody(1, 1, 16));
    const std::string data = Chunk("data", Pcm16({16384, -16384}));
    // Seven bytes, an odd size: the chunk after it is found only when the padding byte is skipped
    // too.
    const std::string list = Chunk("LIST", "INFOabc");
    // With data before fmt, the reader has to find the format before it can convert the samples.
    for (const std::string& chunks : {list + fmt + data, data + fmt, fmt + list + data}) {
        const WavAudio audio = Read(Riff("WAVE", chunks));
        EXPECT_EQ(audio.samples, (std::vector<float>{0.5f, -0.5f}));
    }
}

// One file to refuse; reason is a piece of the expected message, not the whole text.
struct BadFile {
    const char* name;
    std::string bytes;
    const wchar_t* reason;
};

TEST_F(WavFileTest, RefusesBadFilesWithNameAndReason) {
    const std::string fmt = Chunk("fmt ", FmtBody({}));
    const std::string data = Chunk("data", Pcm16({1, 2}));
    // Each file is built to fail for one reason. The shared data chunk is 4 bytes, one whole
    // 16-bit stereo frame, so it adds no fault of its own. In the partial frame case three samples
    // make 6 bytes, which frames of 4 do not divide; in the block align case 6 contradicts the
    // same 2 channels x 2 bytes.
    const BadFile cases[] = {
        {"empty", "", L"not a RIFF file"},
        {"text", "just some text, no riff at all", L"not a RIFF file"},
        {"other form", Riff("AVI ", fmt + data), L"'AVI ', not WAVE"},
        {"no fmt", Riff("WAVE", data), L"no fmt chunk"},
        {"no data", Riff("WAVE", fmt), L"no data chunk"},
        {"short fmt", Riff("WAVE", Chunk("fmt ", FmtBody({}).substr(0, 14)) + data), L"shorter than 16"},
        {"adpcm", Riff("WAVE", Chunk("fmt ", FmtBody({2, 2, 48000, 4, 2})) + data), L"format tag 2"},
        {"pcm 8", Riff("WAVE", Chunk("fmt ", FmtBody({1, 2, 48000, 8, 0})) + data), L"sample size of 8 bits"},
        {"pcm 32", Riff("WAVE", Chunk("fmt ", FmtBody({1, 1, 48000, 32, 0})) + data), L"sample size of 32 bits"},
        {"float 64", Riff("WAVE", Chunk("fmt ", FmtBody({3, 1, 48000, 64, 0})) + data), L"sample size of 64 bits"},
        {"extensible other", Riff("WAVE", Chunk("fmt ", ExtensibleFmtBody(2, 2, 16)) + data), L"subformat"},
        {"extensible short", Riff("WAVE", Chunk("fmt ", ExtensibleFmtBody(1, 2, 16).substr(0, 30)) + data),
         L"shorter than 40"},
        {"no channels", Riff("WAVE", Chunk("fmt ", FmtBody({1, 0, 48000, 16, 2})) + data), L"channel count 0"},
        {"nine channels", Riff("WAVE", Chunk("fmt ", FmtBody({1, 9, 48000, 16, 0})) + data), L"channel count 9"},
        {"rate low", Riff("WAVE", Chunk("fmt ", FmtBody({1, 2, 4000, 16, 0})) + data), L"sample rate 4000 Hz"},
        {"rate high", Riff("WAVE", Chunk("fmt ", FmtBody({1, 2, 384000, 16, 0})) + data), L"sample rate 384000 Hz"},
        {"block align", Riff("WAVE", Chunk("fmt ", FmtBody({1, 2, 48000, 16, 6})) + data), L"block alignment 6"},
        {"data cut short", Riff("WAVE", fmt + Chunk("data", Pcm16({1, 2}), 400), 396),
         L"states 400 bytes but the file holds 4"},
        {"partial frame", Riff("WAVE", fmt + Chunk("data", Pcm16({1, 2, 3}))), L"not whole frames of 4"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = folder_.WriteFile(L"bad file.wav", c.bytes);
        WavAudio audio;
        // A marker no valid file could give: if it is still 7 after the call, the refused read has
        // not filled in the format.
        audio.sampleRate = 7;
        std::wstring error;
        EXPECT_FALSE(ReadWavFile(path, audio, error));
        // rfind from position 0 can match only at the start, so this tests that the message begins
        // with the path.
        EXPECT_EQ(error.rfind(path + L": ", 0), 0u) << std::string(error.begin(), error.end());
        EXPECT_NE(error.find(c.reason), std::wstring::npos) << std::string(error.begin(), error.end());
        EXPECT_EQ(audio.sampleRate, 7u) << "audio untouched";
    }
}

TEST_F(WavFileTest, RefusesMissingFile) {
    // PathOf only names the file; nothing is created there.
    const std::wstring path = folder_.PathOf(L"absent.wav");
    WavAudio audio;
    std::wstring error;
    EXPECT_FALSE(ReadWavFile(path, audio, error));
    EXPECT_EQ(error, path + L": cannot be opened");
}

TEST_F(WavFileTest, WritesFloatThatReadsBackExactly) {
    // Covers both sides of the change of header at two channels, with five frames each.
    for (uint32_t channels : {1u, 2u, 6u, 8u}) {
        SCOPED_TRACE(channels);
        WavAudio audio;
        audio.sampleRate = 96000;
        audio.channels = channels;
        // Most of these steps of 0.001 fall between the levels of 16-bit samples, so a writer that
        // rounded to integers would fail the exact comparison below.
        for (uint32_t i = 0; i < 5 * channels; ++i) audio.samples.push_back(0.001f * i - 0.5f);
        // A '+' would name a compound-file element if the path were parsed.
        const std::wstring path = folder_.PathOf(L"out+" + std::to_wstring(channels) + L".wav");
        std::wstring error;
        ASSERT_TRUE(WriteWavFile(path, audio, error)) << std::string(error.begin(), error.end());
        WavAudio back;
        ASSERT_TRUE(ReadWavFile(path, back, error)) << std::string(error.begin(), error.end());
        EXPECT_EQ(back.sampleRate, 96000u);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.samples, audio.samples);
        const std::string bytes = ReadBytes(path);
        ASSERT_GE(bytes.size(), 22u);
        // The format tag follows the 12-byte RIFF header and the 8-byte fmt chunk header, so it
        // sits at bytes 20 and 21. The casts keep a byte such as 0xFE from being sign-extended
        // where char is signed.
        const uint16_t tag = static_cast<uint8_t>(bytes[20]) | (static_cast<uint8_t>(bytes[21]) << 8);
        EXPECT_EQ(tag, channels > 2 ? 0xFFFE : 3) << "more than two channels name their layout";
        // The temporary name must be gone once the write has succeeded.
        EXPECT_FALSE(Exists(path + L".partial"));
    }
}

TEST_F(WavFileTest, WritesEmptyAudioAndReplacesAnOlderFile) {
    // The old content is not a RIFF file, so the read below succeeds only if it was replaced.
    const std::wstring path = folder_.WriteFile(L"out.wav", "an older file");
    WavAudio audio;
    audio.sampleRate = 16000;
    audio.channels = 1;
    std::wstring error;
    ASSERT_TRUE(WriteWavFile(path, audio, error)) << std::string(error.begin(), error.end());
    WavAudio back;
    ASSERT_TRUE(ReadWavFile(path, back, error)) << std::string(error.begin(), error.end());
    // No frames is still a valid file: the data chunk is there but empty, and the format is kept.
    EXPECT_EQ(back.Frames(), 0u);
    EXPECT_EQ(back.sampleRate, 16000u);
}

TEST_F(WavFileTest, FailedWriteLeavesNothing) {
    WavAudio audio;
    audio.sampleRate = 48000;
    audio.channels = 2;
    audio.samples.assign(20, 0.5f);
    // A folder in the way of the rename.
    const std::wstring blocked = folder_.PathOf(L"blocked.wav");
    ASSERT_TRUE(CreateDirectoryW(blocked.c_str(), nullptr));
    // A copy, so that the first two cases keep a valid format and can fail only because of their
    // paths.
    WavAudio badFormat = audio;
    badFormat.channels = 9;
    const struct {
        const char* name;
        std::wstring path;
        // A reference, not a copy: audio and badFormat must outlive the table.
        const WavAudio& audio;
    } cases[] = {
        {"missing folder", folder_.PathOf(L"no such folder\\out.wav"), audio},
        {"folder at the name", blocked, audio},
        {"format out of range", folder_.PathOf(L"nine.wav"), badFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring error;
        EXPECT_FALSE(WriteWavFile(c.path, c.audio, error));
        // The message names the path the caller asked for, not the temporary one.
        EXPECT_EQ(error.rfind(c.path + L": ", 0), 0u) << std::string(error.begin(), error.end());
        EXPECT_FALSE(Exists(c.path + L".partial"));
    }
    EXPECT_FALSE(Exists(folder_.PathOf(L"nine.wav")));
    // The folder in the way must survive the failed rename.
    EXPECT_TRUE(GetFileAttributesW(blocked.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
