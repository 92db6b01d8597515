#pragma once
// Bytes of RIFF/WAVE files for tests that hand readers malformed or unusual
// files: little-endian fields, chunks (padded to even length, with a stated
// size that may differ from the body), the RIFF header and a plain fmt body.
// Header-only.

#include <cstdint>
#include <string>

namespace wavbytes {

inline void Put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

inline std::string Chunk(const char* id, const std::string& body, uint32_t statedSize) {
    std::string chunk(id, 4);
    Put32(chunk, statedSize);
    chunk += body;
    if (body.size() % 2) chunk += '\0';
    return chunk;
}
inline std::string Chunk(const char* id, const std::string& body) {
    return Chunk(id, body, static_cast<uint32_t>(body.size()));
}

inline std::string Riff(const char* form, const std::string& chunks, uint32_t extraStated = 0) {
    std::string file = "RIFF";
    Put32(file, static_cast<uint32_t>(4 + chunks.size()) + extraStated);
    file.append(form, 4);
    return file + chunks;
}

struct Fmt {
    uint32_t tag = 1;
    uint32_t channels = 2;
    uint32_t rate = 48000;
    uint32_t bits = 16;
    uint32_t blockAlign = 0;  // 0: channels x bits / 8
};

inline std::string FmtBody(const Fmt& f) {
    const uint32_t align = f.blockAlign ? f.blockAlign : f.channels * f.bits / 8;
    std::string body;
    Put16(body, f.tag);
    Put16(body, f.channels);
    Put32(body, f.rate);
    Put32(body, f.rate * align);
    Put16(body, align);
    Put16(body, f.bits);
    return body;
}

}  // namespace wavbytes
