// The resampler stand-in's IMediaObject behaviour that the converter relies
// on, through the class id as registered in the test prefix.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/CMediaBuffer.h"
#include "platform/ScopedHandle.h"
#include "standins/resampler/ResamplerStandinConfig.h"
#include "tests/support/FakeResampler.h"
#include "tests/support/ScopedRegistrySandbox.h"
#include "tests/support/StandinResampler.h"

namespace {

class ResamplerStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        ASSERT_GE(standin::DelayFrames(48000, 44100, 2), 0.0) << "resampler stand-in not registered";
        ASSERT_EQ(object_.CoCreateInstance(kResamplerClsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    }
    // bytes is the capacity and length the part that counts as filled. Input buffers end up with
    // their data length; output buffers start at 0 and ProcessOutput sets what it wrote.
    CComPtr<IMediaBuffer> Buffer(DWORD bytes, DWORD length) {
        CComPtr<IMediaBuffer> buffer;
        EXPECT_EQ(CMediaBuffer::Create(bytes, &buffer), S_OK);
        buffer->SetLength(length);
        return buffer;
    }
    // Drains the single output stream into the buffer and hands back that buffer's own status
    // flags, which tell whether more is waiting. The status argument of ProcessOutput itself is
    // reserved and ignored.
    HRESULT Output(IMediaBuffer* buffer, DWORD* status) {
        DMO_OUTPUT_DATA_BUFFER data{};
        data.pBuffer = buffer;
        DWORD unused = 0;
        HRESULT hr = object_->ProcessOutput(0, 1, &data, &unused);
        *status = data.dwStatus;
        return hr;
    }
    // Declared before object_ so that it is destroyed after it: the object is released while COM
    // is still initialised on this thread.
    ScopedMta mta_;
    CComPtr<IMediaObject> object_;
};

TEST_F(ResamplerStandinTest, RefusesWhatItCannotConvert) {
    // Resources depend on both formats, so allocating before any type is set is refused.
    EXPECT_EQ(object_->AllocateStreamingResources(), DMO_E_TYPE_NOT_SET);
    ASSERT_TRUE(standin::SetFloatType(object_, true, 48000, 2));
    // The input type is already set to two channels, which is what the output type is checked
    // against.
    EXPECT_FALSE(standin::SetFloatType(object_, false, 44100, 1)) << "channel counts must match";
    EXPECT_FALSE(standin::SetFloatType(object_, false, 500, 2)) << "rate out of range";
    DMO_MEDIA_TYPE* pcm16 = nullptr;
    ASSERT_EQ(MoCreateMediaType(&pcm16, sizeof(WAVEFORMATEX)), S_OK);
    pcm16->majortype = MEDIATYPE_Audio;
    pcm16->subtype = MEDIASUBTYPE_PCM;
    pcm16->formattype = FORMAT_WaveFormatEx;
    // Consistent in itself, so only the sample type can be the reason for refusal: 2 channels of
    // 16 bits make 4 bytes a frame, and 44100 frames of 4 bytes a second.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    memcpy(pcm16->pbFormat, &format, sizeof(format));
    EXPECT_EQ(object_->SetOutputType(0, pcm16, 0), DMO_E_TYPE_NOT_ACCEPTED) << "integer samples";
    // Frees the format block along with the structure; both came from MoCreateMediaType.
    MoDeleteMediaType(pcm16);
    // There is one stream, index 0. The result names the wrong index although the type is null as
    // well.
    EXPECT_EQ(object_->SetInputType(1, nullptr, 0), DMO_E_INVALIDSTREAMINDEX);
}

TEST_F(ResamplerStandinTest, HeldOutputRefusesInputUntilDrainedInWholeFrames) {
    ASSERT_TRUE(standin::SetFloatType(object_, true, 48000, 2));
    // Half the input rate, so 480 frames in make 240 frames out and the counts below are exact.
    ASSERT_TRUE(standin::SetFloatType(object_, false, 24000, 2));
    ASSERT_EQ(object_->AllocateStreamingResources(), S_OK);
    std::vector<float> input(480 * 2, 0.25f);
    // A frame is two floats, 8 bytes, so 480 frames fill 3840 bytes.
    CComPtr<IMediaBuffer> in = Buffer(480 * 8, 480 * 8);
    BYTE* data = nullptr;
    in->GetBufferAndLength(&data, nullptr);
    memcpy(data, input.data(), 480 * 8);
    ASSERT_EQ(object_->ProcessInput(0, in, 0, 0, 0), S_OK);

    DWORD flags = 0;
    ASSERT_EQ(object_->GetInputStatus(0, &flags), S_OK);
    // While converted output is held the object takes no input: the flag is clear, and the next
    // ProcessInput is refused and not queued.
    EXPECT_EQ(flags & DMO_INPUT_STATUSF_ACCEPT_DATA, 0u);
    EXPECT_EQ(object_->ProcessInput(0, in, 0, 0, 0), DMO_E_NOTACCEPTING);

    // 240 frames are ready; 100 frames and 3 bytes of room take 100 frames.
    CComPtr<IMediaBuffer> out = Buffer(100 * 8 + 3, 0);
    DWORD status = 0;
    ASSERT_EQ(Output(out, &status), S_OK);
    DWORD length = 0;
    out->GetBufferAndLength(nullptr, &length);
    EXPECT_EQ(length, 100u * 8);
    // Marked incomplete because 140 of the 240 frames are still held; the caller must call again
    // before it may feed more.
    EXPECT_NE(status & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE, 0u);

    // Far more room than needed, so the remaining 240 - 100 = 140 frames come out at once and the
    // object accepts input again.
    CComPtr<IMediaBuffer> rest = Buffer(1000 * 8, 0);
    ASSERT_EQ(Output(rest, &status), S_OK);
    rest->GetBufferAndLength(nullptr, &length);
    EXPECT_EQ(length, 140u * 8);
    EXPECT_EQ(status & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE, 0u);
    ASSERT_EQ(object_->GetInputStatus(0, &flags), S_OK);
    EXPECT_NE(flags & DMO_INPUT_STATUSF_ACCEPT_DATA, 0u);
    EXPECT_EQ(Output(rest, &status), S_FALSE) << "nothing more is ready";
}

// Set-up repeated on one object with new formats, as the converter does.
TEST_F(ResamplerStandinTest, SetUpRepeatsOnTheSameObject) {
    // Covers conversion down, up and by exactly two, with each of the channel counts 2, 6 and 8.
    const struct { DWORD in, out, channels; } formats[] = {{48000, 44100, 2}, {44100, 48000, 6}, {96000, 48000, 8}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.channels);
        // Freeing comes first in every round, also in the first, where nothing has been allocated
        // yet; that too must give S_OK.
        ASSERT_EQ(object_->FreeStreamingResources(), S_OK);
        ASSERT_TRUE(standin::SetFloatType(object_, true, f.in, f.channels));
        ASSERT_TRUE(standin::SetFloatType(object_, false, f.out, f.channels));
        ASSERT_EQ(object_->AllocateStreamingResources(), S_OK);
        REFERENCE_TIME latency = 0;
        ASSERT_EQ(object_->GetInputMaxLatency(0, &latency), S_OK);
        // The delay stays well inside a 10 ms prime plus a few ms.
        EXPECT_GT(latency, 0);
        // REFERENCE_TIME counts 100 ns units, so the limit is 15 ms.
        EXPECT_LT(latency, 150000);
    }
}

// An empty input buffer (a zero-length media buffer has no storage at all)
// is a legal call that adds nothing: the conversion goes on as if it never
// came, and does not end the stream.
TEST_F(ResamplerStandinTest, EmptyInputChangesNothing) {
    // A second object with the same formats. Both receive the same samples and only this one gets
    // the empty buffer, so any difference in output comes from that buffer.
    CComPtr<IMediaObject> other;
    ASSERT_EQ(other.CoCreateInstance(kResamplerClsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    for (IMediaObject* object : {static_cast<IMediaObject*>(object_), static_cast<IMediaObject*>(other)}) {
        ASSERT_TRUE(standin::SetFloatType(object, true, 48000, 2));
        ASSERT_TRUE(standin::SetFloatType(object, false, 44100, 2));
        ASSERT_EQ(object->AllocateStreamingResources(), S_OK);
    }
    // Converts one block and appends whatever comes out to the given vector. The output is drained
    // after each input, since held output would make the next ProcessInput fail.
    auto feed = [this](IMediaObject* object, const std::vector<float>& samples, std::vector<float>* out) {
        CComPtr<IMediaBuffer> in = Buffer(static_cast<DWORD>(samples.size() * 4), 0);
        BYTE* data = nullptr;
        in->GetBufferAndLength(&data, nullptr);
        // An empty block may have no storage, and memcpy must not be given a null pointer even for
        // zero bytes.
        if (!samples.empty()) memcpy(data, samples.data(), samples.size() * 4);
        in->SetLength(static_cast<DWORD>(samples.size() * 4));
        const HRESULT hr = object->ProcessInput(0, in, 0, 0, 0);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        // Room for 4000 frames. A period of 480 frames gives about 441 at 44100 Hz, so one call
        // takes everything that is ready.
        CComPtr<IMediaBuffer> result = Buffer(4000 * 8, 0);
        DMO_OUTPUT_DATA_BUFFER buffer{};
        buffer.pBuffer = result;
        DWORD status = 0;
        EXPECT_TRUE(SUCCEEDED(object->ProcessOutput(0, 1, &buffer, &status)));
        DWORD length = 0;
        result->GetBufferAndLength(&data, &length);
        const float* converted = reinterpret_cast<const float*>(data);
        // length is in bytes and a float has 4, so the range ends after length / 4 samples.
        out->insert(out->end(), converted, converted + length / 4);
    };
    std::vector<float> plain;
    std::vector<float> interrupted;
    // Runs on across the periods, so the sine has no jump where one buffer ends and the next
    // begins.
    uint64_t position = 0;
    for (int period = 0; period < 20; ++period) {
        std::vector<float> samples(480 * 2);
        for (size_t i = 0; i < 480; ++i, ++position) {
            samples[2 * i] = samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(0.13 * position));
        }
        feed(object_, samples, &plain);
        feed(other, samples, &interrupted);
        // Comes after the sixth period, in mid-stream, with 14 periods still to follow. If the
        // empty buffer ended the stream or reset the converter, those would come out differently.
        if (period == 5) feed(other, {}, &interrupted);
    }
    // Compared first, so lost or extra frames are reported as a size and not as two long lists of
    // samples.
    ASSERT_EQ(interrupted.size(), plain.size());
    // Exact equality holds because both objects do the same arithmetic on the same input.
    EXPECT_EQ(interrupted, plain);
}

// The stand-in takes the system resampler's class id only where the platform
// is Wine: the decision reads ntdll's wine_get_version export.
TEST(ResamplerStandinRegistrationTest, RegistersOnlyOnWine) {
    EXPECT_TRUE(IsWineNtdll(GetModuleHandleW(L"ntdll.dll")));
    // A loaded system module that lacks the export, so the answer depends on the export and not on
    // having a valid module handle.
    EXPECT_FALSE(IsWineNtdll(GetModuleHandleW(L"kernel32.dll")));
    EXPECT_FALSE(IsWineNtdll(nullptr));
}

// On Wine, registration writes the class key (here into a sandboxed HKLM)
// and unregistration removes it again.
TEST(ResamplerStandinRegistrationTest, RegisterAndUnregisterOnWine) {
    wchar_t exe[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::wstring path(exe, length);
    // The DLL is expected beside the test executable. Adding 1 keeps the last separator; the
    // resulting full path is also what registration must write.
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"ResamplerStandin.dll";
    ScopedModule module(LoadLibraryW(path.c_str()));
    ASSERT_TRUE(module.is_valid());
    typedef HRESULT(WINAPI * RegisterFn)();
    const RegisterFn registerServer = GetModuleExport<RegisterFn>(module.get(), "DllRegisterServer");
    const RegisterFn unregisterServer = GetModuleExport<RegisterFn>(module.get(), "DllUnregisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);

    // In place before the first registration call, so that the HKLM writes land in the sandbox and
    // not in the prefix's real registry.
    ScopedRegistrySandbox sandbox;
    ASSERT_TRUE(sandbox.Ok());
    const wchar_t kServerKey[] = L"Software\\Classes\\CLSID\\{F447B69E-1884-4A7E-8055-346F74D6EDB3}\\InprocServer32";
    EXPECT_EQ(registerServer(), S_OK);
    ScopedRegKey server;
    ASSERT_EQ(RegOpenKeyExW(sandbox.Hklm(), kServerKey, 0, KEY_READ, server.Receive()), ERROR_SUCCESS);
    wchar_t written[MAX_PATH] = {};
    // The registry call takes the buffer size in bytes, not in characters.
    DWORD bytes = sizeof(written);
    ASSERT_EQ(RegQueryValueExW(server.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(written), &bytes),
              ERROR_SUCCESS);
    // Case is ignored, as Windows file names do not depend on it.
    EXPECT_EQ(_wcsicmp(written, path.c_str()), 0);
    // Closes the key before unregistration deletes it, and empties the holder for the second open
    // below.
    server.reset();
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_NE(RegOpenKeyExW(sandbox.Hklm(), kServerKey, 0, KEY_READ, server.Receive()), ERROR_SUCCESS);
}

}  // namespace
