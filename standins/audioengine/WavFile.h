#pragma once
// WAV files in and out of the stand-in audio engine host, through the
// platform's multimedia file I/O (mmioOpen, mmioDescend, mmioRead,
// mmioCreateChunk, mmioAscend). Audio is interleaved 32-bit float in memory;
// files are read as PCM 16 or 24 bits or float 32 (plain or extensible
// format) and written as float 32. Set-up code: everything allocates.

#include <cstdint>
#include <string>
#include <vector>

// The range of formats the host reads and writes: the widest render layout
// (7.1) and the rates the audio engine may run an endpoint at.
constexpr uint32_t kWavMinChannels = 1;
constexpr uint32_t kWavMaxChannels = 8;
constexpr uint32_t kWavMinRate = 8000;
constexpr uint32_t kWavMaxRate = 192000;

struct WavAudio {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    std::vector<float> samples;  // interleaved, frames x channels

    uint32_t Frames() const { return channels ? static_cast<uint32_t>(samples.size() / channels) : 0; }
};

// Reads the whole file. A file that cannot be opened, is not RIFF/WAVE,
// lacks its fmt or data chunk, has a format tag other than PCM, float or
// extensible (of PCM or float), a sample size other than 16/24-bit PCM or
// 32-bit float, a channel count or rate outside the range above, or less
// data than its data chunk states is refused: false, audio untouched, and
// error "<path>: <reason>".
bool ReadWavFile(const std::wstring& path, WavAudio& audio, std::wstring& error);

// Writes audio as 32-bit float under a temporary name beside path and renames
// it to path (replacing a file there) only once it is complete; on failure
// nothing is left at either name and error says "<path>: <reason>".
bool WriteWavFile(const std::wstring& path, const WavAudio& audio, std::wstring& error);
