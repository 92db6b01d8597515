// AudioEngineHost.exe: the stand-in audio engine, offline. It plays a WAV
// file through the registered module's render APOs as the engine does (a
// fake render endpoint, CoCreateInstance, Initialize, format checks, lock
// with one 10 ms period of host buffers, every period on a time-critical
// thread, unlock, release) and writes the result as a float WAV file, with
// the per-period cost, each APO's latency and each class's effects list.
//
//   AudioEngineHost --generate <out.wav> [--rate <Hz>] [--channels <n>]
//   AudioEngineHost <in.wav> <out.wav> [--lfx] [--mfx]
//
// Exit codes: 0 done, 1 bad arguments, 2 a file refused or not written,
// 3 the module or an APO failed.

#include "platform/AudioEngineApo.h"
#include "platform/KorAtlBase.h"
#include "standins/audioengine/ApoLockDriver.h"
#include "standins/audioengine/HostConnection.h"
#include "standins/audioengine/HostFormats.h"
#include "standins/audioengine/InitBlock.h"
#include "standins/audioengine/PeriodLoop.h"
#include "standins/audioengine/TestSignal.h"
#include "standins/audioengine/WavFile.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

struct RenderClass {
    const char* name;
    CLSID clsid;
};
// In graph order.
const RenderClass kLfx = {"LFX", {0xCB0EAF7D, 0x3991, 0x4921, {0xAA, 0x30, 0xCD, 0x32, 0x79, 0x8E, 0xDC, 0x3A}}};
const RenderClass kSfx = {"SFX", {0x1B917FE2, 0x47D1, 0x425D, {0xA2, 0x6E, 0xAF, 0xCD, 0xBD, 0xA7, 0xA2, 0xE8}}};
const RenderClass kMfx = {"MFX", {0x5B98E1AC, 0xA670, 0x4311, {0xB4, 0xF8, 0xDC, 0x25, 0xE3, 0x0C, 0xFB, 0xFF}}};
const RenderClass kEfx = {"EFX", {0x93520346, 0xFA48, 0x4F56, {0x8C, 0xB0, 0xD9, 0x2C, 0xC1, 0x77, 0x5E, 0x37}}};
constexpr GUID kDefaultMode = {0xC18E2F7E, 0x933D, 0x4965, {0xB7, 0xD1, 0x1E, 0xEF, 0x22, 0x8D, 0x2A, 0xF3}};

constexpr int kExitArguments = 1;
constexpr int kExitFile = 2;
constexpr int kExitModule = 3;

struct Options {
    bool generate = false;
    std::wstring input;
    std::wstring output;
    uint32_t rate = 48000;
    uint32_t channels = 2;
    bool lfx = false;
    bool mfx = false;
};

bool ParseNumber(const wchar_t* text, uint32_t& out) {
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text, &end, 10);
    if (!*text || *end) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool Parse(int argc, wchar_t** argv, Options& options) {
    std::vector<std::wstring> files;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--generate") {
            options.generate = true;
        } else if (arg == L"--rate" && i + 1 < argc) {
            if (!ParseNumber(argv[++i], options.rate)) return false;
        } else if (arg == L"--channels" && i + 1 < argc) {
            if (!ParseNumber(argv[++i], options.channels)) return false;
        } else if (arg == L"--lfx") {
            options.lfx = true;
        } else if (arg == L"--mfx") {
            options.mfx = true;
        } else if (arg.rfind(L"--", 0) == 0) {
            return false;
        } else {
            files.push_back(arg);
        }
    }
    if (options.generate) {
        if (files.size() != 1) return false;
        options.output = files[0];
        return true;
    }
    if (files.size() != 2) return false;
    options.input = files[0];
    options.output = files[1];
    return true;
}

int Generate(const Options& options) {
    WavAudio audio;
    std::wstring error;
    if (!GenerateTestSignal(options.rate, options.channels, audio, error) ||
        !WriteWavFile(options.output, audio, error)) {
        std::fwprintf(stderr, L"AudioEngineHost: %ls\n", error.c_str());
        return kExitFile;
    }
    std::wprintf(L"wrote %ls: %u Hz, %u channels, %u frames\n", options.output.c_str(), audio.sampleRate,
                 audio.channels, audio.Frames());
    return 0;
}

std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// One render APO of the graph with the driver over it.
struct GraphApo {
    const RenderClass* type;
    CComPtr<IUnknown> object;
    std::unique_ptr<ApoLockDriver> driver;
};

HRESULT CreateApo(const RenderClass& type, CComPtr<IUnknown>& object) {
    return CoCreateInstance(type.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
}

// The effects list as the engine asks for it: from an instance initialised
// for discovery only.
void PrintEffects(const RenderClass& type, FakeMMDevice& device, IMMDeviceCollection* devices) {
    CComPtr<IUnknown> object;
    if (FAILED(CreateApo(type, object))) return;
    ApoLockDriver driver(object);
    InitBlock block = InitBlock::SystemEffects2(&device.Store(), devices, 0, kDefaultMode, true);
    CComQIPtr<IAudioSystemEffects2> effects(object);
    if (!driver.Ok() || FAILED(driver.Initialize(block)) || !effects) return;
    GUID* ids = nullptr;
    UINT count = 0;
    const HRESULT hr = effects->GetEffectsList(&ids, &count, nullptr);
    std::printf("  %s effects: %s, %u", type.name, HrText(hr).c_str(), count);
    for (UINT i = 0; i < count; ++i) {
        wchar_t text[40] = {};
        StringFromGUID2(ids[i], text, 40);
        std::printf(" %ls", text);
    }
    std::printf("\n");
    CoTaskMemFree(ids);
}

int Play(const Options& options) {
    WavAudio input;
    std::wstring error;
    if (!ReadWavFile(options.input, input, error)) {
        std::fwprintf(stderr, L"AudioEngineHost: %ls\n", error.c_str());
        return kExitFile;
    }
    if (input.channels != 2 && input.channels != 6 && input.channels != 8) {
        std::fwprintf(stderr, L"AudioEngineHost: %ls: %u channels; render endpoints take 2, 6 or 8\n",
                      options.input.c_str(), input.channels);
        return kExitFile;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return kExitModule;
    int result = 0;
    {
        // A render endpoint of this process's own.
        ScopedFakeEndpoints endpoints;
        GUID guid;
        CoCreateGuid(&guid);
        CComPtr<FakeMMDevice> device = endpoints.AddDevice(eRender, guid);
        wchar_t guidText[40] = {};
        StringFromGUID2(guid, guidText, 40);
        device->Store().SetText(PKEY_AudioEndpoint_GUID, guidText);
        CComPtr<FakeMMDeviceCollection> devices = FakeMMDeviceCollection::Create({device->AsDevice()}, S_OK, 1);

        std::vector<const RenderClass*> types;
        if (options.lfx) types.push_back(&kLfx);
        types.push_back(&kSfx);
        if (options.mfx) types.push_back(&kMfx);
        types.push_back(&kEfx);

        const uint32_t channels = input.channels;
        const uint32_t periodFrames = input.sampleRate / 100;
        CComPtr<IAudioMediaType> format = MakeFloatFormat(channels, static_cast<float>(input.sampleRate));
        // The host's buffers: the file's input, then one behind each APO.
        std::vector<std::unique_ptr<HostConnection>> connections;
        for (size_t i = 0; i <= types.size(); ++i)
            connections.push_back(std::make_unique<HostConnection>(format, channels, periodFrames));

        std::vector<GraphApo> graph;
        for (const RenderClass* type : types) {
            GraphApo apo{type, nullptr, nullptr};
            HRESULT hr = CreateApo(*type, apo.object);
            if (hr == REGDB_E_CLASSNOTREG) {
                std::fprintf(stderr,
                             "AudioEngineHost: the module is not registered (%s class): run regsvr32 "
                             "KOR_APO_Omnira.dll\n",
                             type->name);
                result = kExitModule;
                break;
            }
            apo.driver = std::make_unique<ApoLockDriver>(apo.object);
            InitBlock block = InitBlock::SystemEffects2(&device->Store(), devices, 0, kDefaultMode, false);
            if (SUCCEEDED(hr)) hr = apo.driver->Ok() ? apo.driver->Initialize(block) : E_NOINTERFACE;
            if (SUCCEEDED(hr)) hr = apo.driver->CheckInput(format, format);
            if (SUCCEEDED(hr)) hr = apo.driver->CheckOutput(format, format);
            const size_t index = graph.size();
            if (SUCCEEDED(hr)) hr = apo.driver->Lock(*connections[index], *connections[index + 1]);
            if (FAILED(hr)) {
                std::fprintf(stderr, "AudioEngineHost: %s APO failed: %s\n", type->name, HrText(hr).c_str());
                result = kExitModule;
                break;
            }
            graph.push_back(std::move(apo));
        }

        WavAudio output;
        output.sampleRate = input.sampleRate;
        output.channels = channels;
        const uint32_t frames = input.Frames();
        const uint32_t periods = (frames + periodFrames - 1) / periodFrames;
        std::vector<double> costs(periods, 0.0);
        if (result == 0) {
            output.samples.assign(static_cast<size_t>(periods) * periodFrames * channels, 0.0f);
            LARGE_INTEGER frequency;
            QueryPerformanceFrequency(&frequency);
            const bool ran = PeriodLoop::Run(periods, [&](uint32_t period) {
                const size_t first = static_cast<size_t>(period) * periodFrames * channels;
                const size_t count = std::min<size_t>(static_cast<size_t>(periodFrames) * channels,
                                                      input.samples.size() - std::min(first, input.samples.size()));
                float* in = connections[0]->Samples();
                std::fill_n(in, static_cast<size_t>(periodFrames) * channels, 0.0f);
                std::copy_n(input.samples.data() + first, count, in);
                // An all-zero period is flagged silent, as the engine does.
                const bool silent = std::all_of(in, in + static_cast<size_t>(periodFrames) * channels,
                                                [](float s) { return s == 0.0f; });
                LARGE_INTEGER start, end;
                QueryPerformanceCounter(&start);
                graph[0].driver->Period(*connections[0], *connections[1], periodFrames,
                                        silent ? BUFFER_SILENT : BUFFER_VALID);
                for (size_t i = 1; i < graph.size(); ++i) graph[i].driver->Period(*connections[i], *connections[i + 1]);
                QueryPerformanceCounter(&end);
                costs[period] = static_cast<double>(end.QuadPart - start.QuadPart) * 1e9 / frequency.QuadPart;
                // A buffer flagged silent holds no defined samples: it stands for zeros.
                float* out = output.samples.data() + first;
                if (connections.back()->Property()->u32BufferFlags == BUFFER_SILENT)
                    std::fill_n(out, static_cast<size_t>(periodFrames) * channels, 0.0f);
                else
                    std::copy_n(connections.back()->Samples(), static_cast<size_t>(periodFrames) * channels, out);
            });
            if (!ran)
                std::fprintf(stderr, "AudioEngineHost: the period thread did not run at time-critical priority\n");
            output.samples.resize(static_cast<size_t>(frames) * channels);
        }

        HNSTIME total = 0;
        for (GraphApo& apo : graph) {
            HNSTIME latency = 0;
            apo.driver->Apo()->GetLatency(&latency);
            total += latency;
            std::printf("  %s latency: %lld x 100 ns, %.3f ms, %lld frames\n", apo.type->name,
                        static_cast<long long>(latency), latency / 10000.0,
                        static_cast<long long>(latency * input.sampleRate / 10000000));
            apo.driver->Unlock();
        }
        if (result == 0) {
            std::printf("  total latency: %lld x 100 ns, %.3f ms\n", static_cast<long long>(total), total / 10000.0);
            std::vector<double> sorted = costs;
            std::sort(sorted.begin(), sorted.end());
            double sum = 0;
            for (double c : costs) sum += c;
            const double mean = periods ? sum / periods : 0.0;
            const double p99 = periods ? sorted[std::min<size_t>(sorted.size() - 1, sorted.size() * 99 / 100)] : 0.0;
            const double max = periods ? sorted.back() : 0.0;
            const double periodNs = 1e9 * periodFrames / input.sampleRate;
            std::printf(
                "  %u periods of %u frames: mean %.0f ns, 99th percentile %.0f ns, maximum %.0f ns, "
                "%.1f x real time\n",
                periods, periodFrames, mean, p99, max, mean > 0 ? periodNs / mean : 0.0);
            for (const RenderClass* type : types) PrintEffects(*type, *device, devices);
        }
        graph.clear();
        CoFreeUnusedLibraries();
        using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
        if (HMODULE module = GetModuleHandleW(L"KOR_APO_Omnira.dll")) {
            const auto canUnload =
                reinterpret_cast<CanUnloadNow>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
            if (canUnload) std::printf("  DllCanUnloadNow: %s\n", HrText(canUnload()).c_str());
        }
        if (result == 0 && !WriteWavFile(options.output, output, error)) {
            std::fwprintf(stderr, L"AudioEngineHost: %ls\n", error.c_str());
            result = kExitFile;
        } else if (result == 0) {
            std::wprintf(L"wrote %ls: %u Hz, %u channels, %u frames\n", options.output.c_str(), output.sampleRate,
                         output.channels, output.Frames());
        }
    }
    CoUninitialize();
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        Options options;
        if (!Parse(argc, argv, options)) {
            std::fprintf(stderr,
                         "usage: AudioEngineHost --generate <out.wav> [--rate <Hz>] [--channels <n>]\n"
                         "       AudioEngineHost <in.wav> <out.wav> [--lfx] [--mfx]\n");
            return kExitArguments;
        }
        const int code = options.generate ? Generate(options) : Play(options);
        std::fflush(stdout);
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "AudioEngineHost: %s\n", e.what());
        return kExitModule;
    }
}
