// AudioEngineHost.exe: the stand-in audio engine, offline. It plays a WAV
// file through the registered module's render APOs as the engine does (a
// render and a capture endpoint of its own naming a configuration,
// CoCreateInstance, Initialize, format checks, lock with one 10 ms period of
// host buffers, every period on a time-critical thread, unlock, release) and
// writes the result as a float WAV file, with the per-period cost, the calls
// made from inside the module per period, each APO's latency and each class's
// effects list. Given a capture file, the capture APO runs on it each period
// before the render APOs, so what its chain sends through the pipe reaches
// the render chains that receive it; the periods then keep the pace of a
// device clock (10 ms a period), since the pipe runs on threads of its own.
//
//   AudioEngineHost --generate <out.wav> [--rate <Hz>] [--channels <n>]
//   AudioEngineHost <in.wav> <out.wav> [--lfx] [--mfx] [--apo <class id>]...
//                   [--capture <capture.wav>] [--config <file.xml>]
//   AudioEngineHost --bench [--config <file.xml>]
//
// Without --config the endpoints name AudioEngineHost.xml beside the program.
// --apo replaces the default render classes (SFX, EFX) by the given ones, in
// the given order.
//
// Exit codes: 0 done, 1 bad arguments, 2 a file refused or not written,
// 3 the module or an APO failed (or the period thread did not run), 4 a
// steady-state benchmark period allocated or blocked inside the module.

#include "engine/KORTechInterface.h"
#include "platform/AudioEngineApo.h"
#include "platform/KorAtlBase.h"
#include "platform/ScopedHandle.h"
#include "standins/audioengine/ApoLockDriver.h"
#include "standins/audioengine/HostEndpoints.h"
#include "standins/audioengine/HostGraph.h"
#include "standins/audioengine/InitBlock.h"
#include "standins/audioengine/PeriodLoop.h"
#include "standins/audioengine/TestSignal.h"
#include "standins/audioengine/WavFile.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/FakePropertyStore.h"
#include "standins/rtcounter/RtCallCounter.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kShippedConfiguration[] = L"AudioEngineHost.xml";

constexpr int kExitArguments = 1;
constexpr int kExitFile = 2;
constexpr int kExitModule = 3;
constexpr int kExitNotSteady = 4;

struct Options {
    bool generate = false;
    bool bench = false;
    std::wstring input;
    std::wstring output;
    std::wstring capture;
    std::wstring config;
    uint32_t rate = 48000;
    uint32_t channels = 2;
    bool lfx = false;
    bool mfx = false;
    std::vector<HostApoClass> classes;  // --apo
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
        const bool hasValue = i + 1 < argc;
        if (arg == L"--generate") {
            options.generate = true;
        } else if (arg == L"--bench") {
            options.bench = true;
        } else if (arg == L"--rate" && hasValue) {
            if (!ParseNumber(argv[++i], options.rate)) return false;
        } else if (arg == L"--channels" && hasValue) {
            if (!ParseNumber(argv[++i], options.channels)) return false;
        } else if (arg == L"--capture" && hasValue) {
            options.capture = argv[++i];
        } else if (arg == L"--config" && hasValue) {
            options.config = argv[++i];
        } else if (arg == L"--apo" && hasValue) {
            HostApoClass type{"given", {}};
            if (FAILED(CLSIDFromString(argv[++i], &type.clsid))) return false;
            options.classes.push_back(type);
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
    if (options.generate + options.bench > 1) return false;
    if (options.bench) return files.empty();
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

void PrintError(const std::wstring& text) { std::fwprintf(stderr, L"AudioEngineHost: %ls\n", text.c_str()); }
void PrintError(const std::string& text) { std::fprintf(stderr, "AudioEngineHost: %s\n", text.c_str()); }

int Generate(const Options& options) {
    WavAudio audio;
    std::wstring error;
    if (!GenerateTestSignal(options.rate, options.channels, audio, error) ||
        !WriteWavFile(options.output, audio, error)) {
        PrintError(error);
        return kExitFile;
    }
    std::wprintf(L"wrote %ls: %u Hz, %u channels, %u frames\n", options.output.c_str(), audio.sampleRate,
                 audio.channels, audio.Frames());
    return 0;
}

// The folder of this program, with a trailing backslash.
std::wstring ProgramFolder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return L"";
        if (length < path.size()) break;
        path.resize(path.size() * 2);
    }
    std::wstring text(path.data());
    return text.substr(0, text.find_last_of(L'\\') + 1);
}

// The configuration the endpoints name, as a full path; empty with a message
// when the file is not there.
std::wstring ConfigurationPath(const Options& options) {
    const std::wstring given = options.config.empty() ? ProgramFolder() + kShippedConfiguration : options.config;
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD length = GetFullPathNameW(given.c_str(), MAX_PATH * 2, full, nullptr);
    const std::wstring path = length > 0 && length < MAX_PATH * 2 ? std::wstring(full) : given;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        PrintError(path + L": the configuration file cannot be found");
        return L"";
    }
    return path;
}

// The effects list as the engine asks for it: from an instance initialised
// for discovery only.
void PrintEffects(const HostApoClass& type, const HostEndpointRef& endpoint) {
    CComPtr<IUnknown> object;
    if (FAILED(CoCreateInstance(type.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&object))))
        return;
    ApoLockDriver driver(object);
    InitBlock block =
        InitBlock::SystemEffects2(endpoint.fxStore, endpoint.devices, 0, AUDIO_SIGNALPROCESSINGMODE_DEFAULT, true);
    CComQIPtr<IAudioSystemEffects2> effects(object);
    if (!driver.Ok() || FAILED(driver.Initialize(block)) || !effects) return;
    GUID* ids = nullptr;
    UINT count = 0;
    const HRESULT hr = effects->GetEffectsList(&ids, &count, nullptr);
    std::printf("  %s effects: %s, %u", type.name, HostHrText(hr).c_str(), count);
    for (UINT i = 0; i < count; ++i) {
        wchar_t text[40] = {};
        StringFromGUID2(ids[i], text, 40);
        std::printf(" %ls", text);
    }
    std::printf("\n");
    CoTaskMemFree(ids);
}

void PrintCanUnloadNow() {
    CoFreeUnusedLibraries();
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    if (HMODULE module = GetModuleHandleW(kHostModuleName)) {
        const auto canUnload = GetModuleExport<CanUnloadNow>(module, "DllCanUnloadNow");
        if (canUnload) std::printf("  DllCanUnloadNow: %s\n", HostHrText(canUnload()).c_str());
    }
}

// Period costs and the module's calls per period, from the periods at and
// after `first` (the steady state).
struct PeriodStats {
    std::vector<double> costs;  // ns, one per period
    std::vector<kor_rtcounter::Counts> counts;
    uint32_t first = 1;

    explicit PeriodStats(uint32_t periods, uint32_t steadyFrom)
        : costs(periods, 0.0), counts(periods), first(std::min(steadyFrom, periods)) {}

    double Mean() const {
        double sum = 0;
        for (double c : costs) sum += c;
        return costs.empty() ? 0.0 : sum / costs.size();
    }
    double Percentile99() const {
        if (costs.empty()) return 0.0;
        std::vector<double> sorted = costs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min<size_t>(sorted.size() - 1, sorted.size() * 99 / 100)];
    }
    double Maximum() const { return costs.empty() ? 0.0 : *std::max_element(costs.begin(), costs.end()); }
    // Sum over the steady periods of one field, per period.
    double PerPeriod(uint64_t kor_rtcounter::Counts::*field) const {
        uint64_t sum = 0;
        for (size_t i = first; i < counts.size(); ++i) sum += counts[i].*field;
        return counts.size() > first ? static_cast<double>(sum) / (counts.size() - first) : 0.0;
    }
    uint64_t FirstPeriod(uint64_t kor_rtcounter::Counts::*field) const { return counts.empty() ? 0 : counts[0].*field; }
    bool Steady() const {
        return PerPeriod(&kor_rtcounter::Counts::allocations) == 0 &&
               PerPeriod(&kor_rtcounter::Counts::blockingWaits) == 0;
    }
};

int64_t Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double TicksPerSecond() {
    static const double frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<double>(value.QuadPart);
    }();
    return frequency;
}

double TicksToNs(int64_t ticks) { return static_cast<double>(ticks) * 1e9 / TicksPerSecond(); }

bool AllZero(const float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (samples[i] != 0.0f) return false;
    return true;
}

// Copies period `period` of the file into the buffer, zeros past its end;
// answers the flags the engine gives it.
APO_BUFFER_FLAGS FillPeriod(const WavAudio& file, uint32_t period, uint32_t frames, float* buffer) {
    const size_t count = static_cast<size_t>(frames) * file.channels;
    const size_t first = static_cast<size_t>(period) * count;
    const size_t have = file.samples.size() > first ? std::min(count, file.samples.size() - first) : 0;
    std::copy_n(file.samples.data() + first, have, buffer);
    std::fill(buffer + have, buffer + count, 0.0f);
    return AllZero(buffer, count) ? BUFFER_SILENT : BUFFER_VALID;
}

// A latency in frames at a rate, to the nearest frame (the APOs report
// frames converted to 100 ns units, rounded down).
long long FramesOf(HNSTIME latency, uint32_t rate) {
    return static_cast<long long>(std::llround(static_cast<double>(latency) * rate / 10000000.0));
}

int Play(const Options& options) {
    WavAudio input;
    WavAudio capture;
    std::wstring error;
    if (!ReadWavFile(options.input, input, error)) {
        PrintError(error);
        return kExitFile;
    }
    if (input.channels != 2 && input.channels != 6 && input.channels != 8) {
        PrintError(options.input + L": " + std::to_wstring(input.channels) +
                   L" channels; render endpoints take 2, 6 or 8");
        return kExitFile;
    }
    if (!options.capture.empty()) {
        if (!ReadWavFile(options.capture, capture, error)) {
            PrintError(error);
            return kExitFile;
        }
        if (capture.channels != 1 && capture.channels != 2) {
            PrintError(options.capture + L": " + std::to_wstring(capture.channels) +
                       L" channels; capture endpoints take 1 or 2");
            return kExitFile;
        }
    }
    const std::wstring config = ConfigurationPath(options);
    if (config.empty()) return kExitFile;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return kExitModule;
    int result = 0;
    {
        HostEndpoints endpoints(config);
        if (!endpoints.Ok()) {
            PrintError("the endpoints could not be installed");
            result = kExitModule;
        }
        HostEndpointRef render;
        HostEndpointRef captureEndpoint;
        if (result == 0) {
            render = {&endpoints.Render().FxStore(), endpoints.Render().Devices()};
            captureEndpoint = {&endpoints.Capture().FxStore(), endpoints.Capture().Devices()};
        }

        std::vector<HostApoClass> types = options.classes;
        if (types.empty()) {
            if (options.lfx) types.push_back(kHostLfx);
            types.push_back(kHostSfx);
            if (options.mfx) types.push_back(kHostMfx);
            types.push_back(kHostEfx);
        }
        const HostStream stream{input.channels, input.sampleRate, input.sampleRate / 100};
        const HostStream captureStream{capture.channels, capture.sampleRate, capture.sampleRate / 100};

        HostGraph graph;
        std::string failure;
        bool made = result == 0 && graph.CreateRender(types, render, stream, failure);
        if (made && !options.capture.empty())
            made = graph.CreateCapture(kHostCapture, captureEndpoint, captureStream, failure);
        if (!made && result == 0) {
            PrintError(failure);
            result = kExitModule;
        }

        WavAudio output;
        output.sampleRate = input.sampleRate;
        output.channels = input.channels;
        const uint32_t frames = input.Frames();
        const uint32_t periods = (frames + stream.frames - 1) / stream.frames;
        PeriodStats stats(periods, 1);
        if (result == 0) {
            // The module and what it loaded are in place: count their calls.
            kor_rtcounter::Install();
            output.samples.assign(static_cast<size_t>(periods) * stream.frames * stream.channels, 0.0f);
            const size_t periodSamples = static_cast<size_t>(stream.frames) * stream.channels;
            // With a capture stream the periods keep the device clock's pace:
            // the pipe between the two runs on threads of its own.
            const bool paced = graph.HasCapture();
            const int64_t clockStart = Ticks();
            const double periodTicks = static_cast<double>(stream.frames) / stream.rate * TicksPerSecond();
            const bool ran = PeriodLoop::Run(periods, [&](uint32_t period) {
                while (paced && Ticks() - clockStart < static_cast<int64_t>(period * periodTicks)) Sleep(1);
                const APO_BUFFER_FLAGS flags = FillPeriod(input, period, stream.frames, graph.RenderInput());
                APO_BUFFER_FLAGS captureFlags = BUFFER_SILENT;
                if (graph.HasCapture())
                    captureFlags = FillPeriod(capture, period, captureStream.frames, graph.CaptureInput());
                const int64_t start = Ticks();
                stats.counts[period] = graph.Period(flags, captureFlags);
                stats.costs[period] = TicksToNs(Ticks() - start);
                // A buffer flagged silent holds no defined samples: it stands for zeros.
                HostConnection& out = graph.RenderOutput();
                float* target = output.samples.data() + period * periodSamples;
                if (out.Property()->u32BufferFlags == BUFFER_SILENT)
                    std::fill_n(target, periodSamples, 0.0f);
                else
                    std::copy_n(out.Samples(), periodSamples, target);
            });
            if (!ran) {
                // The output would be incomplete or not what the engine plays.
                std::fprintf(stderr,
                             "AudioEngineHost: the period thread did not run every period at time-critical priority\n");
                result = kExitModule;
            }
            output.samples.resize(static_cast<size_t>(frames) * stream.channels);
        }

        // Each APO's latency; the render APOs' add up to the render path's.
        HNSTIME total = 0;
        const std::vector<HostGraph::Latency> latencies = graph.Latencies();
        for (size_t i = 0; i < latencies.size(); ++i) {
            const HNSTIME value = latencies[i].value;
            const bool isRender = !(graph.HasCapture() && i + 1 == latencies.size());
            const uint32_t rate = isRender ? input.sampleRate : capture.sampleRate;
            if (isRender) total += value;
            std::printf("  %s latency: %lld x 100 ns, %.3f ms, %lld frames\n", latencies[i].name,
                        static_cast<long long>(value), value / 10000.0, FramesOf(value, rate));
        }
        graph.Release();
        if (result == 0) {
            std::printf("  total latency: %lld x 100 ns, %.3f ms, %lld frames\n", static_cast<long long>(total),
                        total / 10000.0, FramesOf(total, input.sampleRate));
            const double periodNs = 1e9 * stream.frames / input.sampleRate;
            const double mean = stats.Mean();
            std::printf(
                "  %u periods of %u frames: mean %.0f ns, 99th percentile %.0f ns, maximum %.0f ns, "
                "%.1f x real time\n",
                periods, stream.frames, mean, stats.Percentile99(), stats.Maximum(), mean > 0 ? periodNs / mean : 0.0);
            using C = kor_rtcounter::Counts;
            std::printf(
                "  inside the module, per period after the first: %.4f allocations, %.4f blocking waits, "
                "%.4f zero-time-out waits (first period: %llu, %llu, %llu)\n",
                stats.PerPeriod(&C::allocations), stats.PerPeriod(&C::blockingWaits),
                stats.PerPeriod(&C::zeroTimeoutWaits),
                static_cast<unsigned long long>(stats.FirstPeriod(&C::allocations)),
                static_cast<unsigned long long>(stats.FirstPeriod(&C::blockingWaits)),
                static_cast<unsigned long long>(stats.FirstPeriod(&C::zeroTimeoutWaits)));
            uint32_t allocating = 0;
            uint32_t firstAllocating = 0;
            for (uint32_t i = 0; i < periods; ++i) {
                if (stats.counts[i].allocations == 0 && stats.counts[i].blockingWaits == 0) continue;
                if (allocating++ == 0) firstAllocating = i;
            }
            if (allocating)
                std::printf("  periods that allocated or blocked inside the module: %u, the first at period %u\n",
                            allocating, firstAllocating);
            for (const HostApoClass& type : types) PrintEffects(type, render);
        }
        PrintCanUnloadNow();
        if (result == 0 && !WriteWavFile(options.output, output, error)) {
            PrintError(error);
            result = kExitFile;
        } else if (result == 0) {
            std::wprintf(L"wrote %ls: %u Hz, %u channels, %u frames\n", options.output.c_str(), output.sampleRate,
                         output.channels, output.Frames());
        }
    }
    CoUninitialize();
    return result;
}

// ---- benchmark ---------------------------------------------------------------

constexpr uint32_t kBenchPeriods = 10000;
constexpr uint32_t kBenchFrames = 480;
// Periods before the steady state: the manager's worker builds its chains
// and the resampler stand-in settles; with a capture stream, at most 30 s
// of real-time periods for the pipe to start carrying.
constexpr uint32_t kBenchSettlePeriods = 200;
constexpr uint32_t kBenchMaxSettlePeriods = 3000;

// The same stand-in processes without the engine: the technology library
// loaded from beside the module and its processes called on planar blocks,
// each in its own block length.
class DirectProcesses {
public:
    explicit DirectProcesses(uint32_t channels) : channels_(channels), nodes_(channels) {}
    DirectProcesses(const DirectProcesses&) = delete;
    DirectProcesses& operator=(const DirectProcesses&) = delete;
    ~DirectProcesses() {
        for (TechProcess* process : processes_) destroy_(process);
    }

    bool Load(const void* moduleBase) {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(const_cast<void*>(moduleBase)), path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return false;
        std::wstring file(path);
        file = file.substr(0, file.find_last_of(L'\\') + 1) + L"qvtech32.dll";
        library_.reset(LoadLibraryW(file.c_str()));
        if (!library_) return false;
        create_ = GetModuleExport<TechCreateProcessFn>(library_.get(), kTechCreateProcessExport);
        destroy_ = GetModuleExport<TechDestroyProcessFn>(library_.get(), kTechDestroyProcessExport);
        return create_ && destroy_;
    }

    // A process of the technology at a rate; gain in percent when not negative.
    bool Add(const char* id, uint32_t rate, int32_t gain = -1) {
        void* made = nullptr;
        if (!create_(id, &made) || !made) return false;
        TechProcess* process = static_cast<TechProcess*>(made);
        processes_.push_back(process);
        return process->Init(channels_, rate) && (gain < 0 || process->SetInt("Gain", gain));
    }

    void Prepare(uint32_t frames) {
        frames_ = frames;
        planar_.assign(static_cast<size_t>(frames) * channels_, 0.25f);
        for (uint32_t c = 0; c < channels_; ++c)
            nodes_[c] = TechChannelBuffer{planar_.data() + static_cast<size_t>(c) * frames, kChannelTypeOther,
                                          c + 1 < channels_ ? &nodes_[c + 1] : nullptr};
        blocks_.clear();
        for (TechProcess* process : processes_) blocks_.push_back(process->GetBlockLength());
    }

    void Run() KOR_RT_SAFE {
        for (size_t p = 0; p < processes_.size(); ++p) {
            const uint32_t step = blocks_[p] != 0 ? blocks_[p] : frames_;
            for (uint32_t offset = 0; offset + step <= frames_; offset += step) {
                for (uint32_t c = 0; c < channels_; ++c)
                    nodes_[c].samples = planar_.data() + static_cast<size_t>(c) * frames_ + offset;
                processes_[p]->Process(nodes_.data(), nodes_.data(), step, nullptr);
            }
        }
    }

    bool Empty() const { return processes_.empty(); }

private:
    uint32_t channels_;
    ScopedModule library_;
    TechCreateProcessFn create_ = nullptr;
    TechDestroyProcessFn destroy_ = nullptr;
    std::vector<TechProcess*> processes_;
    std::vector<uint32_t> blocks_;
    std::vector<float> planar_;
    std::vector<TechChannelBuffer> nodes_;
    uint32_t frames_ = 0;
};

struct DirectStep {
    const char* id;
    int32_t gain;
    bool capture;  // on the capture stream's format
};

struct BenchRow {
    const char* name;
    std::vector<HostApoClass> render;
    uint32_t channels;
    uint32_t rate;
    bool knownEndpoint;
    bool withCapture;
    std::vector<DirectStep> direct;
};

// One row: the graph over 10000 periods after the settling ones, and the
// direct processes on blocks of the same size. False when the steady state
// allocated or blocked inside the module (or the row could not run).
bool BenchOne(const BenchRow& row, HostEndpoints& endpoints) {
    // An endpoint nobody lists: the APO's manager does not bind.
    CComPtr<FakePropertyStore> unknownStore = FakePropertyStore::Create();
    unknownStore->SetText(PKEY_AudioEndpoint_GUID, L"{7A5E0018-00BE-4000-8000-000000000018}");
    CComPtr<FakeMMDeviceCollection> noDevices = FakeMMDeviceCollection::Create({}, S_OK, 0);
    const HostEndpointRef render = row.knownEndpoint
                                       ? HostEndpointRef{&endpoints.Render().FxStore(), endpoints.Render().Devices()}
                                       : HostEndpointRef{unknownStore, noDevices};
    const HostEndpointRef capture{&endpoints.Capture().FxStore(), endpoints.Capture().Devices()};
    const HostStream stream{row.channels, row.rate, kBenchFrames};
    const HostStream captureStream{2, 48000, kBenchFrames};

    HostGraph graph;
    std::string failure;
    bool made = graph.CreateRender(row.render, render, stream, failure);
    if (made && row.withCapture) made = graph.CreateCapture(kHostCapture, capture, captureStream, failure);
    if (!made) {
        std::printf("%-40s could not run: %s\n", row.name, failure.c_str());
        return false;
    }
    kor_rtcounter::Install();

    const size_t samples = static_cast<size_t>(stream.frames) * stream.channels;
    const size_t captureSamples = static_cast<size_t>(captureStream.frames) * captureStream.channels;
    // A steady tone, the same every period; with a capture stream it goes to
    // the capture APO and the render input is zero, so the render output
    // shows when the pipe carries it.
    std::vector<float> tone(std::max(samples, captureSamples));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * static_cast<float>(std::sin(0.05 * static_cast<double>(i / stream.channels)));
    const std::vector<float> silence(samples, 0.0f);
    const std::vector<float>& renderInput = row.withCapture ? silence : tone;
    auto period = [&]() KOR_RT_SAFE {
        std::copy_n(renderInput.begin(), samples, graph.RenderInput());
        if (graph.HasCapture()) std::copy_n(tone.begin(), captureSamples, graph.CaptureInput());
        return graph.Period(BUFFER_VALID, BUFFER_VALID);
    };

    // Settling: the manager's worker builds the chains and the resampler
    // settles. With a capture stream the periods keep real time until the
    // pipe carries the capture tone into the render output (its reader
    // thread starts late under Wine), then settle as the others.
    bool carrying = !row.withCapture;
    uint32_t settled = 0;
    const int64_t clockStart = Ticks();
    const double periodTicks = static_cast<double>(stream.frames) / stream.rate * TicksPerSecond();
    PeriodLoop::Run(kBenchMaxSettlePeriods, [&](uint32_t index) {
        if (carrying && settled >= kBenchSettlePeriods) return;
        while (!carrying && Ticks() - clockStart < static_cast<int64_t>(index * periodTicks)) Sleep(1);
        (void)period();
        HostConnection& out = graph.RenderOutput();
        if (!carrying && out.Property()->u32BufferFlags == BUFFER_VALID) carrying = !AllZero(out.Samples(), samples);
        if (carrying) ++settled;
    });
    if (!carrying) std::printf("%-40s (the pipe carried nothing while settling)\n", row.name);

    PeriodStats stats(kBenchPeriods, 0);
    const bool ran = PeriodLoop::Run(kBenchPeriods, [&](uint32_t index) {
        const int64_t start = Ticks();
        stats.counts[index] = period();
        stats.costs[index] = TicksToNs(Ticks() - start);
    });
    graph.Release();

    // The direct reference, on the same period thread's priority.
    double directNs = 0;
    bool hasDirect = false;
    if (!row.direct.empty()) {
        DirectProcesses renderDirect(row.channels);
        DirectProcesses captureDirect(captureStream.channels);
        bool ok = renderDirect.Load(graph.ModuleBase()) && captureDirect.Load(graph.ModuleBase());
        for (const DirectStep& step : row.direct)
            ok = ok && (step.capture ? captureDirect.Add(step.id, captureStream.rate, step.gain)
                                     : renderDirect.Add(step.id, row.rate, step.gain));
        if (ok) {
            renderDirect.Prepare(stream.frames);
            captureDirect.Prepare(captureStream.frames);
            std::vector<double> costs(kBenchPeriods);
            PeriodLoop::Run(kBenchSettlePeriods + kBenchPeriods, [&](uint32_t period) {
                const int64_t start = Ticks();
                captureDirect.Run();
                renderDirect.Run();
                if (period >= kBenchSettlePeriods) costs[period - kBenchSettlePeriods] = TicksToNs(Ticks() - start);
            });
            double sum = 0;
            for (double c : costs) sum += c;
            directNs = sum / costs.size();
            hasDirect = true;
        } else {
            std::printf("%-40s (the direct processes could not be made)\n", row.name);
        }
    }

    using C = kor_rtcounter::Counts;
    const double mean = stats.Mean();
    const double periodNs = 1e9 * stream.frames / stream.rate;
    const double overhead = mean - directNs;
    std::printf("%-40s %2u %6u %9.0f %9.0f %8.1f %7.4f %7.4f %7.4f %9.0f %9.0f\n", row.name, row.channels, row.rate,
                mean, stats.Percentile99(), mean > 0 ? periodNs / mean : 0.0, stats.PerPeriod(&C::allocations),
                stats.PerPeriod(&C::blockingWaits), stats.PerPeriod(&C::zeroTimeoutWaits), hasDirect ? directNs : 0.0,
                overhead);
    return ran && stats.Steady();
}

int Bench(const Options& options) {
    const std::wstring config = ConfigurationPath(options);
    if (config.empty()) return kExitFile;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return kExitModule;
    bool steady = true;
    bool installed = true;
    {
        HostEndpoints endpoints(config);
        const BenchRow rows[] = {
            {"pass-through, endpoint unknown (SFX)", {kHostSfx}, 2, 48000, false, false, {}},
            {"SFX gain", {kHostSfx}, 2, 48000, true, false, {{"KOR Gain", 50, false}}},
            {"SFX gain + fixed block, 7.1",
             {kHostSfx},
             8,
             48000,
             true,
             false,
             {{"KOR Gain", 50, false}, {"KOR Block64", -1, false}}},
            {"SFX gain, 96000 Hz converted", {kHostSfx}, 2, 96000, true, false, {{"KOR Gain", 50, false}}},
            {"SFX+EFX and capture, with the pipe",
             {kHostSfx, kHostEfx},
             2,
             48000,
             true,
             true,
             {{"KOR AEC/NR", -1, true}, {"KOR Gain", 50, false}, {"KOR Vesta+", -1, false}}},
        };
        std::printf("AudioEngineHost --bench: %u periods of %u frames per row, after %u settling periods\n",
                    kBenchPeriods, kBenchFrames, kBenchSettlePeriods);
        std::printf(
            "counts: calls from inside %ls per period on the period thread; direct: the same stand-in\n"
            "processes called on blocks of the same size; overhead: mean minus direct\n",
            kHostModuleName);
        std::printf("%-40s %2s %6s %9s %9s %8s %7s %7s %7s %9s %9s\n", "configuration", "ch", "rate", "mean ns",
                    "p99 ns", "x real", "allocs", "blocks", "zero-to", "direct ns", "overhead");
        if (endpoints.Ok()) {
            for (const BenchRow& row : rows) steady = BenchOne(row, endpoints) && steady;
            PrintCanUnloadNow();
        } else {
            PrintError("the endpoints could not be installed");
            installed = false;
        }
    }
    CoUninitialize();
    if (!installed) return kExitModule;
    if (!steady) {
        std::printf("a steady-state period allocated or blocked inside the module, or a row did not run\n");
        return kExitNotSteady;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        Options options;
        if (!Parse(argc, argv, options)) {
            std::fprintf(stderr,
                         "usage: AudioEngineHost --generate <out.wav> [--rate <Hz>] [--channels <n>]\n"
                         "       AudioEngineHost <in.wav> <out.wav> [--lfx] [--mfx] [--apo <class id>]...\n"
                         "                       [--capture <capture.wav>] [--config <file.xml>]\n"
                         "       AudioEngineHost --bench [--config <file.xml>]\n");
            return kExitArguments;
        }
        const int code = options.generate ? Generate(options) : options.bench ? Bench(options) : Play(options);
        std::fflush(stdout);
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "AudioEngineHost: %s\n", e.what());
        return kExitModule;
    }
}
