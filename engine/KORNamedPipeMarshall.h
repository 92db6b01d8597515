#pragma once
// The engine's side of the capture pipe. On the capture engine Send folds a
// block to mono, converts it to the pipe rate (16000 Hz) and hands it to the
// pipe's writer. On a render engine Receive takes what the pipe's reader has
// collected, converts it to the block's rate and fills channel 0 of the
// block; a FIFO evens out the frame counts and silence fills what is missing.
//
// Set-up, by the owner, while the audio thread does not use the object:
// render: OpenReader; capture: Pipe().Init(owner, 16000, 1). Then the owner
// starts the pipe's thread when IsRunning() is false and stores StartThread's
// answer with SetRunning; before it sets up again it stops the thread and
// clears the flag. While not running, Send and Receive do nothing.
//
// Send and Receive run on the audio thread and never wait: while the pipe
// thread holds the pipe's ring, Receive takes nothing from the pipe for that
// period (the FIFO pads with silence) and Send keeps its samples, at most
// 3840, for the next period. Their working blocks are members; the first
// period at a new format sets the converter up and may grow the blocks, the
// converter's scratch and the FIFO; after that they allocate nothing.
//
// Units: Receive's FIFO holds mono samples at the render block's rate and
// keeps at most 10 ms of them after each call, dropping the oldest, so a
// backlog or clock drift between capture and render adds at most 10 ms of
// sidechain delay there; each call asks the pipe for 5 samples more than the
// period needs, which drains a backlog in the pipe's ring.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/IKORAudioData.h"
#include "engine/KORAudioDataFloat.h"
#include "engine/KORNamedPipeAudio.h"
#include "engine/KORResampleHandler.h"
#include "engine/KORRingBuffer.h"
#include "platform/KorRealtime.h"

class KORNamedPipeMarshall {
public:
    static constexpr uint32_t kPipeRate = 16000;
    static constexpr uint32_t kExtraPipeSamples = 5;
    static constexpr uint32_t kLeadingZeros = 5;

    KORNamedPipeMarshall();
    virtual ~KORNamedPipeMarshall();
    KORNamedPipeMarshall(const KORNamedPipeMarshall&) = delete;
    KORNamedPipeMarshall& operator=(const KORNamedPipeMarshall&) = delete;

    // Render set-up: the pipe as server and reader taking the rate of its
    // first message, and a FIFO of 5 zeros.
    void OpenReader();

    // Capture: the block's mono mix (0.707 (L + R) for two channels) at the
    // pipe rate into the pipe. The caller's block keeps its samples.
    void Send(IKORAudioData<float>& block) KOR_RT_SAFE;
    // Render: channel 0 of the block from the pipe. At the pipe rate the
    // samples go straight in (samples the pipe did not supply keep their
    // values), channel 0 gets type 7 and the answer is the count read;
    // otherwise through the converter and the FIFO, answering the FIFO's
    // fill before the block was taken from it. 0, block untouched, when not
    // running or before the first message set the pipe rate.
    uint32_t Receive(IKORAudioData<float>& block) KOR_RT_SAFE;

    bool IsRunning() const KOR_RT_SAFE { return running_.load(std::memory_order_acquire); }
    void SetRunning(bool running) { running_.store(running, std::memory_order_release); }
    KORNamedPipeAudio& Pipe() { return pipe_; }
    // Samples in the FIFO after the last Receive.
    uint32_t GetFifoFill() const KOR_RT_SAFE { return fifo_.GetReadable(); }
    // Samples Send holds back because the pipe's ring was busy.
    uint32_t GetHeldSamples() const KOR_RT_SAFE { return heldCount_; }

private:
    // Converts through the resampler. The first call at a new format, or
    // with a larger largestInput (frames) than before, sets the converter up
    // inside a set-up scope and sizes the converter and the output block for
    // that input, so that a later period that brings more than this one
    // allocates nothing.
    bool Convert(const IKORAudioData<float>& input, IKORAudioData<float>& output, uint32_t largestInput) KOR_RT_SAFE;
    // Queues pipe-rate samples and offers the queue to the pipe.
    void Queue(const float* samples, uint32_t count) KOR_RT_SAFE;
    // Room in the FIFO for count more samples, growing it (set-up scope)
    // when it is too small; its content stays.
    void ReserveFifo(uint32_t count) KOR_RT_SAFE;

    std::atomic<bool> running_{false};
    KORResampleHandler resampler_;
    KORRingBuffer<float> fifo_;
    KORNamedPipeAudio pipe_;

    // The converter's format at its last set-up.
    uint32_t convertInputRate_ = 0;
    uint32_t convertOutputRate_ = 0;
    uint32_t convertChannels_ = 0;
    uint32_t convertLargest_ = 0;
    KORAudioDataFloat engineBlock_;  // mono at the engine block's rate
    KORAudioDataFloat pipeBlock_;    // mono at the pipe rate
    std::vector<float> held_;        // Send's samples not yet in the pipe
    uint32_t heldCount_ = 0;
};
