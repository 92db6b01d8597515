#pragma once
// One end of the capture pipe "\\.\pipe\KORAPOCapturePipe", which carries
// mono sidechain audio at 16000 Hz from a capture engine to the render
// engines that want it, as a stream of PipeAudioMessage records.
//
// Role 0, server and reader (render): its thread creates a pipe instance,
// accepts one writer at a time and puts the samples of each message into the
// ring, from which the audio thread reads. Role 1, client and writer
// (capture): the audio thread writes into the ring and the thread sends it,
// 480 samples a message, to up to five readers.
//
// The pipe is outside input. A reader's instance admits only the engine
// accounts and local clients, and it does not read unless the pipe's owner is
// an engine account; each connected writer's process must run under one. A
// writer sends only to a server process of an engine account, and never
// waits more than 100 ms on a write. A message whose count or rate cannot be
// true ends its connection.
//
// Threads: the audio thread calls Read or Write and never waits; while the
// pipe thread holds the ring, they move nothing. The pipe thread does all
// pipe I/O. Init, StartThread and StopThread run on the owner's set-up thread
// while the audio thread does not use the object. Units: samples of one
// channel; the ring holds 3840. Init allocates nothing; the ring is made at
// construction.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/KORRingBuffer.h"
#include "engine/PipeAudioMessage.h"
#include "platform/KorRealtime.h"
#include "platform/ScopedHandle.h"

class KORNamedPipeAudio;

// One connection slot of the writer: a client handle to the pipe, opened for
// overlapped writing. Closes its handle when destroyed.
class PIPE_DATA {
public:
    PIPE_DATA() = default;
    ~PIPE_DATA() = default;
    PIPE_DATA(const PIPE_DATA&) = delete;
    PIPE_DATA& operator=(const PIPE_DATA&) = delete;

    bool IsConnected() const { return static_cast<bool>(pipe_); }
    // Opens the owner's pipe name for writing; true when connected to a
    // server whose process runs under an engine account.
    bool Connect(KORNamedPipeAudio& owner);
    // Sends the whole message, waiting at most 100 ms (less when the owner's
    // kill event comes); a write that does not finish is cancelled. False on
    // any failure; the caller then closes the slot.
    bool Write(const PipeAudioMessage& message);
    void Close();

private:
    ScopedHandle pipe_;
    ScopedHandle done_;  // the event of the overlapped write
    KORNamedPipeAudio* owner_ = nullptr;
};

class KORNamedPipeAudio {
public:
    static constexpr uint32_t kRoleServerReader = 0;
    static constexpr uint32_t kRoleClientWriter = 1;
    static constexpr uint32_t kRingSamples = 3840;
    static constexpr uint32_t kNoRate = 0xFFFFFFFF;
    static constexpr uint32_t kMinRate = 8000;
    static constexpr uint32_t kMaxRate = 192000;

    KORNamedPipeAudio();
    virtual ~KORNamedPipeAudio();
    KORNamedPipeAudio(const KORNamedPipeAudio&) = delete;
    KORNamedPipeAudio& operator=(const KORNamedPipeAudio&) = delete;

    // Makes the events that do not exist yet, sets name, rate and role and
    // empties the ring. On a reader, rate 0 takes the first message's rate.
    // The owner is not used. Only while no thread runs.
    void Init(void* owner, uint32_t rate, uint32_t role);
    // Audio thread: up to count samples out of the ring; signals the read
    // event. 0 while the pipe thread holds the ring.
    uint32_t Read(float* samples, uint32_t count) KOR_RT_SAFE;
    // Audio thread: up to min(count, 3840) samples into the ring (the newest
    // are lost when it is full); signals the written event. 0 while the pipe
    // thread holds the ring.
    uint32_t Write(const float* samples, uint32_t count) KOR_RT_SAFE;
    // As Write; false (and written 0) when the ring was busy, so the caller
    // can keep the samples for its next period.
    bool TryWrite(const float* samples, uint32_t count, uint32_t* written) KOR_RT_SAFE;

    bool StartThread();
    // Signals the kill event and waits up to 500 ms for the thread, then
    // terminates it. True when no pipe instance is open.
    bool StopThread();

    // A message that arrived whole, on the reader thread. False for one that
    // cannot be true (count above 480, rate 0 or outside 8000-192000): the
    // caller ends the connection. A rate that differs from a known pipe rate
    // drops the message; pipe rate 0 adopts it. Samples beyond the ring's
    // room are lost.
    bool AcceptMessage(const PipeAudioMessage& message);

    uint32_t GetPipeRate() const KOR_RT_SAFE { return pipeRate_.load(std::memory_order_acquire); }
    const std::wstring& GetPipeName() const { return pipeName_; }
    HANDLE GetKillEvent() const { return killEvent_.get(); }

private:
    friend class PIPE_DATA;

    static DWORD WINAPI ThreadProc(void* parameter);
    void ServerRoutine();
    void ClientRoutine();
    // The reader's instance, created for the engine accounts; closed again
    // when its owner is another account. False when there is none.
    bool CreateReaderInstance();
    void CloseInstance();

    CRITICAL_SECTION ringLock_;
    KORRingBuffer<float> ring_;
    std::atomic<uint32_t> pipeRate_{kNoRate};
    uint32_t role_ = kRoleServerReader;
    std::wstring pipeName_;
    ScopedHandle pipe_;  // the reader's instance; empty is INVALID_HANDLE_VALUE or null
    ScopedHandle thread_;
    ScopedHandle killEvent_;        // manual reset
    ScopedHandle overlappedEvent_;  // manual reset, the reader's overlapped operations
    ScopedHandle writtenEvent_;     // auto reset, the audio side wrote
    ScopedHandle readEvent_;        // auto reset, the audio side read
};
