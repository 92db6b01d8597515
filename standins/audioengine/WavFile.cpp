/*
 * Reads WAV files into interleaved float samples and writes such samples back as 32-bit float WAV,
 * using the Windows multimedia I/O calls to walk and build the RIFF chunks. Reading checks the fmt
 * chunk before it loads the data chunk, since the sample width and frame size decide how the data
 * is understood. Writing goes to a temporary file that takes the final name once it is complete
 * and closed. The inner functions return a bare reason, or just false, and the two public ones put
 * the path in front.
 */
#include "standins/audioengine/WavFile.h"

#include <windows.h>

#include <mmsystem.h>

#include <cstring>
#include <new>

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr size_t kFmtSize = 16;
constexpr size_t kExtensibleFmtSize = 40;  // 18 + 22 bytes of extension
constexpr uint16_t kExtensibleExtraSize = 22;
// The bytes the extensible subformat GUIDs share after their leading 16-bit
// format tag: {0000xxxx-0000-0010-8000-00AA00389B71}.
constexpr uint8_t kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Owns an open multimedia file; Close reports whether the last buffered
// writes reached the disk.
class MmioFile {
public:
    MmioFile() = default;
    ~MmioFile() { Close(); }
    MmioFile(const MmioFile&) = delete;
    MmioFile& operator=(const MmioFile&) = delete;

    // The DOS I/O procedure is named explicitly, so a '+' in the path is
    // not read as a compound-file element name.
    bool Open(const std::wstring& path, DWORD flags) {
        MMIOINFO info{};
        info.fccIOProc = FOURCC_DOS;
        std::wstring name = path;
        // mmioOpenW takes a writable string, hence the copy of path.
        file_ = mmioOpenW(&name[0], &info, flags | MMIO_ALLOCBUF);
        return file_ != nullptr;
    }
    HMMIO get() const { return file_; }
    // The handle is dropped even when closing fails, so a second call, such as the destructor's,
    // does nothing and returns true.
    bool Close() {
        if (!file_) return true;
        const MMRESULT result = mmioClose(file_, 0);
        file_ = nullptr;
        return result == MMSYSERR_NOERROR;
    }

private:
    HMMIO file_ = nullptr;
};

// WAV fields are little-endian and are put together byte by byte, which needs no alignment: 80 BB
// 00 00 reads as 0x0000BB80, or 48000.
uint16_t U16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t U32(const uint8_t* at) { return U16(at) | (static_cast<uint32_t>(U16(at + 2)) << 16); }
void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The first two bytes of such a GUID are the plain format tag, so a match lets the caller go on as
// if the file had used that tag directly.
bool IsBaseSubformat(const uint8_t* guid, uint16_t tag) {
    return U16(guid) == tag && std::memcmp(guid + 2, kSubformatTail, sizeof kSubformatTail) == 0;
}

enum class SampleKind { Pcm16, Pcm24, Float32 };

// Usable once ParseFormat has returned true. By then blockAlign equals channels times the sample's
// bytes, which the divisions in ConvertSamples and ReadChunks depend on.
struct FileFormat {
    SampleKind kind = SampleKind::Float32;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t blockAlign = 0;
};

// Checks the fmt chunk; on refusal reason says why.
bool ParseFormat(const std::vector<uint8_t>& fmt, FileFormat& format, std::wstring& reason) {
    if (fmt.size() < kFmtSize) {
        reason = L"the fmt chunk is shorter than 16 bytes";
        return false;
    }
    // Offsets in the fmt body: tag 0, channels 2, rate 4, block alignment 12, bits 14; the
    // extension adds its size at 16, valid bits at 18 and the subformat at 24. The average byte
    // rate at 8 and the channel mask at 20 are not checked.
    uint16_t tag = U16(&fmt[0]);
    const uint32_t channels = U16(&fmt[2]);
    const uint32_t rate = U32(&fmt[4]);
    const uint32_t blockAlign = U16(&fmt[12]);
    const uint32_t bits = U16(&fmt[14]);
    if (tag == kTagExtensible) {
        if (fmt.size() < kExtensibleFmtSize || U16(&fmt[16]) < kExtensibleExtraSize) {
            reason = L"the extensible fmt chunk is shorter than 40 bytes";
            return false;
        }
        const uint8_t* subformat = &fmt[24];
        if (IsBaseSubformat(subformat, kTagPcm)) {
            tag = kTagPcm;
        } else if (IsBaseSubformat(subformat, kTagFloat)) {
            tag = kTagFloat;
        } else {
            reason = L"the extensible format's subformat is neither PCM nor float";
            return false;
        }
        // A 24-bit container with 20 valid bits is refused here, not read as full 24-bit samples.
        if (U16(&fmt[18]) != bits) {
            reason = L"valid bits per sample differ from the container size";
            return false;
        }
    }
    // By now an extensible tag has been replaced by its subformat's, so both header forms share
    // these checks.
    if (tag == kTagPcm && bits == 16) {
        format.kind = SampleKind::Pcm16;
    } else if (tag == kTagPcm && bits == 24) {
        format.kind = SampleKind::Pcm24;
    } else if (tag == kTagFloat && bits == 32) {
        format.kind = SampleKind::Float32;
    } else if (tag == kTagPcm || tag == kTagFloat) {
        reason = L"unsupported sample size of " + std::to_wstring(bits) + L" bits";
        return false;
    } else {
        reason = L"unsupported format tag " + std::to_wstring(tag);
        return false;
    }
    if (channels < kWavMinChannels || channels > kWavMaxChannels) {
        reason = L"channel count " + std::to_wstring(channels) + L" outside " + std::to_wstring(kWavMinChannels) +
                 L"-" + std::to_wstring(kWavMaxChannels);
        return false;
    }
    if (rate < kWavMinRate || rate > kWavMaxRate) {
        reason = L"sample rate " + std::to_wstring(rate) + L" Hz outside " + std::to_wstring(kWavMinRate) + L"-" +
                 std::to_wstring(kWavMaxRate);
        return false;
    }
    // Six channels of 24 bits must give 6 * 3 = 18. A padded layout is refused, because
    // ConvertSamples steps through the samples without gaps.
    if (blockAlign != channels * (bits / 8)) {
        reason = L"block alignment " + std::to_wstring(blockAlign) + L" does not match " + std::to_wstring(channels) +
                 L" channels of " + std::to_wstring(bits) + L" bits";
        return false;
    }
    format.channels = channels;
    format.rate = rate;
    format.blockAlign = blockAlign;
    return true;
}

void ConvertSamples(const std::vector<uint8_t>& data, const FileFormat& format, std::vector<float>& out) {
    const size_t bytesPerSample = format.blockAlign / format.channels;
    const size_t count = data.size() / bytesPerSample;
    out.resize(count);
    const uint8_t* at = data.data();
    for (size_t i = 0; i < count; ++i, at += bytesPerSample) {
        switch (format.kind) {
        case SampleKind::Pcm16:
            // The cast to int16_t restores the sign. Dividing by 32768 maps -32768 to -1.0 and
            // 32767 to just under 1.0.
            out[i] = static_cast<float>(static_cast<int16_t>(U16(at))) / 32768.0f;
            break;
        // Bytes FF FF FF become 0xFFFFFF00 after the left shift and -1 after the arithmetic right
        // shift.
        case SampleKind::Pcm24: {
            // Sign-extend the 24-bit value through the top of a 32-bit one.
            const int32_t value =
                static_cast<int32_t>(static_cast<uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16)) << 8) >> 8;
            out[i] = static_cast<float>(value) / 8388608.0f;
            break;
        }
        case SampleKind::Float32:
            // Float samples are taken bit for bit, so values beyond 1.0 are kept.
            std::memcpy(&out[i], at, sizeof(float));
            break;
        }
    }
}

std::wstring HexFourcc(FOURCC code) {
    std::wstring text;
    for (int i = 0; i < 4; ++i) {
        // A FOURCC holds its first character in the lowest byte. Unprintable bytes become '?',
        // which keeps the error message readable.
        const wchar_t c = static_cast<wchar_t>((code >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : L'?';
    }
    return text;
}

// Finds the first chunk id of the form, searching from the form's start (so
// fmt and data may stand in either order), and reads its body; got says how
// many of its stated bytes the file held.
bool ReadChunk(HMMIO file, const MMCKINFO& riff, FOURCC id, std::vector<uint8_t>& body, LONG& got) {
    MMCKINFO chunk{};
    chunk.ckid = id;
    // The RIFF chunk's data begins with the four-byte form type, so the search starts just after
    // it: at offset 12 in a file whose RIFF header is at 0.
    if (mmioSeek(file, static_cast<LONG>(riff.dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1 ||
        mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return false;
    body.resize(chunk.cksize);
    got = body.empty() ? 0 : mmioRead(file, reinterpret_cast<HPSTR>(body.data()), static_cast<LONG>(body.size()));
    // A read error counts as no bytes, so the caller's comparison with the stated size reports it
    // as a short chunk.
    if (got < 0) got = 0;
    return true;
}

bool ReadChunks(const std::wstring& path, WavAudio& audio, std::wstring& reason) {
    MmioFile file;
    if (!file.Open(path, MMIO_READ | MMIO_DENYWRITE)) {
        reason = L"cannot be opened";
        return false;
    }
    MMCKINFO riff{};
    // With no parent and no search flag this takes the first chunk of the file, which has to be
    // the RIFF one.
    if (mmioDescend(file.get(), &riff, nullptr, 0) != MMSYSERR_NOERROR || riff.ckid != FOURCC_RIFF) {
        reason = L"not a RIFF file";
        return false;
    }
    if (riff.fccType != mmioFOURCC('W', 'A', 'V', 'E')) {
        reason = L"a RIFF file of form '" + HexFourcc(riff.fccType) + L"', not WAVE";
        return false;
    }
    std::vector<uint8_t> fmt;
    LONG got = 0;
    if (!ReadChunk(file.get(), riff, mmioFOURCC('f', 'm', 't', ' '), fmt, got)) {
        reason = L"no fmt chunk";
        return false;
    }
    if (got != static_cast<LONG>(fmt.size())) {
        reason = L"the fmt chunk is cut short";
        return false;
    }
    FileFormat format;
    // Refusing an unsupported format here avoids loading a possibly large data chunk.
    if (!ParseFormat(fmt, format, reason)) return false;
    std::vector<uint8_t> data;
    if (!ReadChunk(file.get(), riff, mmioFOURCC('d', 'a', 't', 'a'), data, got)) {
        reason = L"no data chunk";
        return false;
    }
    if (got != static_cast<LONG>(data.size())) {
        reason = L"the data chunk states " + std::to_wstring(data.size()) + L" bytes but the file holds " +
                 std::to_wstring(got);
        return false;
    }
    // For 16-bit stereo a frame is 4 bytes, so a data chunk of 10 bytes is refused, not cut to 8.
    if (data.size() % format.blockAlign != 0) {
        reason = L"the data chunk's " + std::to_wstring(data.size()) + L" bytes are not whole frames of " +
                 std::to_wstring(format.blockAlign);
        return false;
    }
    WavAudio result;
    result.sampleRate = format.rate;
    result.channels = format.channels;
    ConvertSamples(data, format, result.samples);
    audio = std::move(result);
    return true;
}

// The channel mask of the usual layout of a channel count: mono, stereo,
// 5.1 and 7.1 (side surrounds); none for other counts.
uint32_t ChannelMask(uint32_t channels) {
    switch (channels) {
    case 1:
        return 0x4;
    case 2:
        return 0x3;
    case 6:
        return 0x3F;
    case 8:
        // The 5.1 mask 0x3F with side left (0x200) and side right (0x400) added.
        return 0x63F;
    default:
        return 0;
    }
}

std::vector<uint8_t> FloatFormatChunk(const WavAudio& audio) {
    const uint32_t blockAlign = audio.channels * sizeof(float);
    std::vector<uint8_t> fmt;
    // More than two channels take the extensible form, which names the
    // speaker layout.
    const bool extensible = audio.channels > 2;
    // The chunk comes to 18 bytes in the plain form and 40 in the extensible one. ParseFormat
    // accepts both, so written files can be read back.
    Put16(fmt, extensible ? kTagExtensible : kTagFloat);
    Put16(fmt, audio.channels);
    Put32(fmt, audio.sampleRate);
    Put32(fmt, audio.sampleRate * blockAlign);
    Put16(fmt, blockAlign);
    Put16(fmt, 32);
    if (extensible) {
        Put16(fmt, kExtensibleExtraSize);
        Put16(fmt, 32);
        Put32(fmt, ChannelMask(audio.channels));
        // The tag as the first two bytes and the shared tail as the other 14 make up the subformat
        // GUID.
        Put16(fmt, kTagFloat);
        fmt.insert(fmt.end(), kSubformatTail, kSubformatTail + sizeof kSubformatTail);
    } else {
        Put16(fmt, 0);
    }
    return fmt;
}

bool WriteChunk(HMMIO file, FOURCC id, const void* bytes, size_t size) {
    MMCKINFO chunk{};
    chunk.ckid = id;
    // Creating the chunk writes a header whose size is not yet known. mmioAscend goes back to fill
    // in the size and pads an odd length, so the chunk is not finished until that call succeeds.
    if (mmioCreateChunk(file, &chunk, 0) != MMSYSERR_NOERROR) return false;
    if (size > 0 &&
        mmioWrite(file, static_cast<const char*>(bytes), static_cast<LONG>(size)) != static_cast<LONG>(size))
        return false;
    return mmioAscend(file, &chunk, 0) == MMSYSERR_NOERROR;
}

bool WriteChunks(const std::wstring& path, const WavAudio& audio) {
    MmioFile file;
    if (!file.Open(path, MMIO_CREATE | MMIO_WRITE | MMIO_EXCLUSIVE)) return false;
    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioCreateChunk(file.get(), &riff, MMIO_CREATERIFF) != MMSYSERR_NOERROR) return false;
    const std::vector<uint8_t> fmt = FloatFormatChunk(audio);
    std::vector<uint8_t> fact;
    // The fact chunk states the length in frames, not in samples over all channels.
    Put32(fact, audio.Frames());
    if (!WriteChunk(file.get(), mmioFOURCC('f', 'm', 't', ' '), fmt.data(), fmt.size()) ||
        !WriteChunk(file.get(), mmioFOURCC('f', 'a', 'c', 't'), fact.data(), fact.size()) ||
        !WriteChunk(file.get(), mmioFOURCC('d', 'a', 't', 'a'), audio.samples.data(),
                    static_cast<size_t>(audio.Frames()) * audio.channels * sizeof(float)))
        return false;
    // The RIFF chunk is closed last, since its size covers the three chunks inside it.
    if (mmioAscend(file.get(), &riff, 0) != MMSYSERR_NOERROR) return false;
    // Closed explicitly because buffered data may not be written until now; the destructor would
    // discard a failure.
    return file.Close();
}

}  // namespace

bool ReadWavFile(const std::wstring& path, WavAudio& audio, std::wstring& error) {
    try {
        std::wstring reason;
        // ReadChunks assigns audio as its last step, so a refused file leaves the caller's audio
        // as it was.
        if (ReadChunks(path, audio, reason)) return true;
        error = path + L": " + reason;
    } catch (const std::bad_alloc&) {
        error = path + L": out of memory";
    }
    return false;
}

bool WriteWavFile(const std::wstring& path, const WavAudio& audio, std::wstring& error) {
    try {
        if (audio.channels < kWavMinChannels || audio.channels > kWavMaxChannels || audio.sampleRate < kWavMinRate ||
            audio.sampleRate > kWavMaxRate) {
            error = path + L": cannot write " + std::to_wstring(audio.channels) + L" channels at " +
                    std::to_wstring(audio.sampleRate) + L" Hz";
            return false;
        }
        // Writing beside the target means that a failed write leaves an existing file at path
        // untouched, and the final move stays in one directory.
        const std::wstring temporary = path + L".partial";
        // Clears a leftover from an interrupted run; having none is no error, so the result is
        // ignored.
        DeleteFileW(temporary.c_str());
        if (!WriteChunks(temporary, audio)) {
            // WriteChunks has returned, so its file handle is closed and does not block the
            // deletion.
            DeleteFileW(temporary.c_str());
            error = path + L": cannot write " + temporary;
            return false;
        }
        if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            // Read before DeleteFileW, which could overwrite the error code.
            const DWORD code = GetLastError();
            DeleteFileW(temporary.c_str());
            error = path + L": cannot rename the finished file (error " + std::to_wstring(code) + L")";
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = path + L": out of memory";
        return false;
    }
}
