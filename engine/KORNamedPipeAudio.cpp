/*
 * Moves float samples over a named pipe in fixed-size messages, from a writer to up to five
 * readers, with a ring buffer at each end. On the writing side TryWrite fills the ring and
 * ClientRoutine drains it into messages for the slots it can connect. On the reading side
 * ServerRoutine collects messages, AcceptMessage puts their samples into the ring and Read takes
 * them out. ringLock_ guards the ring; Read and TryWrite give up rather than wait for it. Init
 * must come first, then StartThread runs the routine of the chosen role, and StopThread ends it
 * through the kill event.
 */
#include "engine/KORNamedPipeAudio.h"

#include <objbase.h>

#include <cstring>

#include "platform/ScopedCriticalSection.h"
#include "settings/DebugTrace.h"
#include "settings/EngineAccountsSecurityAttributes.h"

namespace {

constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\KORAPOCapturePipe";
// A message always travels as the whole struct, however few samples it holds, so both ends must
// agree on its layout. The count field tells how many samples are valid.
constexpr DWORD kMessageBytes = sizeof(PipeAudioMessage);
constexpr DWORD kInstances = 5;
// Bounds each wait of the pipe thread's loops as well as a single pending write, so a stalled
// reader holds up the writer for 100 ms at most before its slot is closed.
constexpr DWORD kWaitMs = 100;
constexpr DWORD kStopWaitMs = 500;
// As many as kInstances: an instance serves one writer at a time, so a writer needs one slot for
// each reader.
constexpr int kWriterSlots = 5;

// COM for the pipe thread, uninitialised only when it was initialised here.
class ScopedCoInitialize {
public:
    ScopedCoInitialize() : result_(CoInitialize(nullptr)) {}
    ~ScopedCoInitialize() {
        // S_FALSE means COM was already initialised on this thread, but that call still has to be
        // balanced. A failure such as RPC_E_CHANGED_MODE must not be.
        if (result_ == S_OK || result_ == S_FALSE) CoUninitialize();
    }
    // A copy would uninitialise COM a second time for one initialisation.
    ScopedCoInitialize(const ScopedCoInitialize&) = delete;
    ScopedCoInitialize& operator=(const ScopedCoInitialize&) = delete;

private:
    HRESULT result_;
};

// Zeroes processId first, so that the caller can trace it even when the query fails.
bool ClientIsEngineAccount(HANDLE pipe, ULONG* processId) {
    *processId = 0;
    return GetNamedPipeClientProcessId(pipe, processId) &&
           EngineAccountsSecurityAttributes::ProcessRunsAsEngineAccount(*processId);
}

}  // namespace

// Opens one free reader instance and checks the server's account before a single sample is sent.
// With no reader, or with all instances busy, the open fails at once and ClientRoutine tries again
// with its next message. owner_ is set last, so Write refuses a slot whose Connect did not
// succeed.
bool PIPE_DATA::Connect(KORNamedPipeAudio& owner) {
    Close();
    // Identification only: the server may learn who writes, never act as us.
    pipe_.reset(CreateFileW(owner.GetPipeName().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe_) return false;
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe_.get(), &server) ||
        !EngineAccountsSecurityAttributes::ProcessRunsAsEngineAccount(server)) {
        DebugTrace(KOR_TRACE_SITE("PIPE_DATA::Connect"),
                   "KORNamedPipeAudio::ClientRoutine : server process %lu is not an engine account, closing.\n",
                   static_cast<unsigned long>(server));
        Close();
        return false;
    }
    // The event outlives Close and is reused by the next connection. It is manual-reset, and
    // WriteFile clears it when a write starts.
    if (!done_) done_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done_) {
        Close();
        return false;
    }
    owner_ = &owner;
    DebugTrace(KOR_TRACE_SITE("PIPE_DATA::Connect"), "KORNamedPipeAudio::ClientRoutine : Connected!\n");
    return true;
}

// Sends one message and returns only when the operation has ended, so a slot never has two writes
// in flight. On false the caller closes the slot.
bool PIPE_DATA::Write(const PipeAudioMessage& message) {
    if (!pipe_ || !owner_) return false;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = done_.get();
    DWORD written = 0;
    BOOL ok = WriteFile(pipe_.get(), &message, kMessageBytes, nullptr, &overlapped);
    if (ok || GetLastError() == ERROR_IO_PENDING) {
        if (!ok) {
            // A reader that stops reading leaves the write pending: give it
            // up after the wait, or at once when the thread is to end.
            HANDLE waits[2] = {done_.get(), owner_->GetKillEvent()};
            // When both events are set the lower index wins, so a finished write counts as
            // finished even while the thread is being stopped. If the write completes just before
            // the cancel, the cancel finds nothing and the result below still reports success;
            // otherwise the result is a failure.
            const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, kWaitMs);
            if (wait != WAIT_OBJECT_0) CancelIoEx(pipe_.get(), &overlapped);
        }
        // Waits for the completion (a cancelled write completes at once):
        // the OVERLAPPED and the message must outlive the operation.
        ok = GetOverlappedResult(pipe_.get(), &overlapped, &written, TRUE);
    }
    if (!ok) {
        DebugTrace(KOR_TRACE_SITE("PIPE_DATA::Write"), "WriteFile : write failed (%d)\n",
                   static_cast<int>(GetLastError()));
        return false;
    }
    // The pipe is a plain byte stream, so after a partial message the reader would take the next
    // message's start for the rest of this one. Failing here closes the connection, and the reader
    // then drops its partial bytes.
    if (written < kMessageBytes) {
        DebugTrace(KOR_TRACE_SITE("PIPE_DATA::Write"), "WriteFile : write short.\n");
        return false;
    }
    return true;
}

void PIPE_DATA::Close() {
    pipe_.reset();
    owner_ = nullptr;
}

KORNamedPipeAudio::KORNamedPipeAudio() {
    InitializeCriticalSection(&ringLock_);
    ring_.Init(kRingSamples, 1, false);
}

KORNamedPipeAudio::~KORNamedPipeAudio() {
    // The pipe thread uses ringLock_, so it has to be gone before the lock is deleted.
    StopThread();
    DeleteCriticalSection(&ringLock_);
}

// Prepares the object for StartThread and empties the ring. The pipe thread reads pipeName_ and
// role_ without a lock, so call this while no thread runs. A rate of 0 leaves the rate open:
// AcceptMessage then takes it from the first valid message.
void KORNamedPipeAudio::Init(void* /*owner*/, uint32_t rate, uint32_t role) {
    KOR_ASSERT_NOT_IN_PERIOD();
    DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::Init"), "KORNamedPipeAudio::Init : entering.\n");
    // Events are created once and kept when Init is called again. The kill and overlapped events
    // are manual-reset, so they stay set for every wait that looks at them; the written and read
    // events are auto-reset and wake one wait.
    if (!killEvent_) killEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!overlappedEvent_) overlappedEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!writtenEvent_) writtenEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!readEvent_) readEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    pipeName_ = kPipeName;
    pipeRate_.store(rate, std::memory_order_release);
    role_ = role;
    ScopedCriticalSection lock(ringLock_);
    ring_.Reset(false);
}

// A result of 0 means either that the ring gave nothing or that the pipe thread held the lock at
// that moment.
uint32_t KORNamedPipeAudio::Read(float* samples, uint32_t count) {
    ScopedTryCriticalSection lock(ringLock_);
    if (!lock.Owned()) return 0;
    const uint32_t read = ring_.ReadSamples(samples, count);
    if (readEvent_) SetEvent(readEvent_.get());
    return read;
}

// Returns 0 for a busy lock as well as for nothing written; TryWrite tells the two apart.
uint32_t KORNamedPipeAudio::Write(const float* samples, uint32_t count) {
    uint32_t written = 0;
    (void)TryWrite(samples, count, &written);
    return written;
}

// Returns false only when the lock is busy, with written at 0. On true, written is what the ring
// reports for at most kRingSamples samples; a larger count is cut to that.
bool KORNamedPipeAudio::TryWrite(const float* samples, uint32_t count, uint32_t* written) {
    *written = 0;
    ScopedTryCriticalSection lock(ringLock_);
    if (!lock.Owned()) return false;
    *written = ring_.WriteSamples(samples, count < kRingSamples ? count : kRingSamples);
    // Several writes may merge into one wake-up. Nothing is lost by that, because ClientRoutine
    // keeps reading until the ring is empty.
    if (writtenEvent_) SetEvent(writtenEvent_.get());
    return true;
}

bool KORNamedPipeAudio::StartThread() {
    KOR_ASSERT_NOT_IN_PERIOD();
    // The handle stays until StopThread, even if the routine has already returned, so a restart
    // always needs StopThread first. Without Init there is no kill event and the start is refused.
    if (thread_ || !killEvent_) return false;
    if (role_ == kRoleServerReader) {
        DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::StartThread"),
                   "KORNamedPipeAudio::StartThread Server/Reader this = 0x%p\n", static_cast<void*>(this));
    } else {
        DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::StartThread"),
                   "KORNamedPipeAudio::StartThread Client/Writer this = 0x%p\n", static_cast<void*>(this));
    }
    thread_.reset(CreateThread(nullptr, 0, &KORNamedPipeAudio::ThreadProc, this, 0, nullptr));
    return static_cast<bool>(thread_);
}

// Returns true when no reader instance is left open. pipe_ belongs to the reader role; a writer's
// handles live in ClientRoutine's slots, so that role does not affect the answer.
bool KORNamedPipeAudio::StopThread() {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (!thread_) return !pipe_;
    SetEvent(killEvent_.get());
    if (WaitForSingleObject(thread_.get(), kStopWaitMs) != WAIT_OBJECT_0) {
        TerminateThread(thread_.get(), 1);
        // A terminated thread never reaches CloseInstance, so its instance is closed here.
        if (pipe_) {
            DisconnectNamedPipe(pipe_.get());
            pipe_.reset();
        }
        DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::StopThread"),
                   "KORNamedPipeAudio::StopThread : Thread manually terminated.\n");
    }
    // The kill event is manual-reset: left set, it would end the next thread at its first wait.
    ResetEvent(killEvent_.get());
    thread_.reset();
    return !pipe_;
}

// Runs the routine for the role; any other role ends the thread at once. Exceptions stop here,
// because one that left a thread function would end the whole process.
DWORD WINAPI KORNamedPipeAudio::ThreadProc(void* parameter) {
    auto* self = static_cast<KORNamedPipeAudio*>(parameter);
    try {
        if (self->role_ == kRoleServerReader) {
            self->ServerRoutine();
        } else if (self->role_ == kRoleClientWriter) {
            self->ClientRoutine();
        }
    } catch (...) {
        DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ThreadProc"),
                   "KORNamedPipeAudio::ThreadProc : exception, pipe thread ends.\n");
    }
    return 0;
}

// False is kept for malformed messages and makes the caller disconnect. A valid message at another
// rate is dropped but answers true, so the connection stays. For example, with an open rate a
// first message at 48000 fixes the pipe at 48000, and a later one at 44100 is ignored.
bool KORNamedPipeAudio::AcceptMessage(const PipeAudioMessage& message) {
    // The count arrives over the pipe, so it must be checked before WriteSamples uses it to read
    // from the fixed samples array.
    if (message.count > PipeAudioMessage::kMaxSamples || message.rate < kMinRate || message.rate > kMaxRate) {
        return false;
    }
    const uint32_t rate = GetPipeRate();
    if (rate == 0) {
        pipeRate_.store(message.rate, std::memory_order_release);
    } else if (rate != message.rate) {
        return true;
    }
    ScopedCriticalSection lock(ringLock_);
    ring_.WriteSamples(message.samples, message.count);
    return true;
}

// Makes the one instance this reader serves. On false pipe_ is empty and ServerRoutine returns, so
// there is no further attempt until the thread is started again.
bool KORNamedPipeAudio::CreateReaderInstance() {
    EngineAccountsSecurityAttributes security(FILE_ALL_ACCESS);
    if (!security.Get()) {
        DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"),
                   "KORNamedPipeAudio::ServerRoutine : no security descriptor, not reading.\n");
        return false;
    }
    const DWORD openMode = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED;
    const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes the call fail with ERROR_ACCESS_DENIED when the name
    // already exists, which is how a second reader is noticed below.
    pipe_.reset(CreateNamedPipeW(pipeName_.c_str(), openMode | FILE_FLAG_FIRST_PIPE_INSTANCE, pipeMode, kInstances,
                                 kMessageBytes, kMessageBytes, kWaitMs, security.Get()));
    if (!pipe_ && GetLastError() == ERROR_ACCESS_DENIED) {
        // Another reader holds the first instance; whose pipe it is, the
        // owner check below tells.
        pipe_.reset(CreateNamedPipeW(pipeName_.c_str(), openMode, pipeMode, kInstances, kMessageBytes, kMessageBytes,
                                     kWaitMs, security.Get()));
    }
    if (!pipe_) return false;
    // The owner of the pipe's first instance; an ownerless pipe is foreign.
    if (!EngineAccountsSecurityAttributes::OwnedByEngineAccount(pipe_.get(), false)) {
        DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"),
                   "KORNamedPipeAudio::ServerRoutine : pipe owned by another account, not reading.\n");
        pipe_.reset();
        return false;
    }
    return true;
}

void KORNamedPipeAudio::CloseInstance() {
    if (!pipe_) return;
    DisconnectNamedPipe(pipe_.get());
    pipe_.reset();
}

void KORNamedPipeAudio::ServerRoutine() {
    DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"), "KORNamedPipeAudio::ServerRoutine entering 0x%p\n",
               static_cast<void*>(this));
    ScopedCoInitialize com;
    if (!CreateReaderInstance()) return;

    // kConnect and kRead start an operation; kConnecting and kReading mean that one is pending and
    // still owns overlapped, so it must not be cleared then. kReconnect drops the connection after
    // the next wait, once the kill event has been looked at.
    enum class State { kConnect, kConnecting, kRead, kReading, kReconnect };
    State state = State::kConnect;
    // The same instance serves one writer after another by disconnecting and connecting again, so
    // this raw handle stays valid until the kill branch closes the pipe.
    HANDLE pipe = pipe_.get();
    HANDLE event = overlappedEvent_.get();
    HANDLE waits[3] = {killEvent_.get(), event, readEvent_.get()};
    OVERLAPPED overlapped = {};
    // A byte-mode read may return part of a message: the bytes so far are
    // kept across reads and dropped with the connection.
    PipeAudioMessage message = {};
    DWORD received = 0;

    auto disconnect = [&] {
        DisconnectNamedPipe(pipe);
        received = 0;
    };
    // Drops the connection and waits for the next writer.
    auto restart = [&] {
        disconnect();
        state = State::kConnect;
    };
    // Counts what a read brought; false when a whole message was malformed.
    auto take = [&](DWORD bytes) {
        received += bytes;
        if (received < kMessageBytes) return true;
        received = 0;
        if (AcceptMessage(message)) return true;
        DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"),
                   "KORNamedPipeAudio::ServerRoutine : malformed message (count %u, rate %u), disconnecting.\n",
                   message.count, message.rate);
        return false;
    };
    // Whether the writer just connected may be served.
    auto admit = [&] {
        // A refused writer is already disconnected when this answers false, so callers only need
        // to be in kConnect afterwards.
        ULONG client = 0;
        if (ClientIsEngineAccount(pipe, &client)) return true;
        DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"),
                   "KORNamedPipeAudio::ServerRoutine : client process %lu is not an engine account, disconnecting.\n",
                   static_cast<unsigned long>(client));
        disconnect();
        return false;
    };

    for (;;) {
        if (state == State::kConnect) {
            SetEvent(event);
            overlapped = {};
            overlapped.hEvent = event;
            const bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE;
            const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
            if (connected || error == ERROR_PIPE_CONNECTED) {
                if (admit()) state = State::kRead;
            } else if (error == ERROR_IO_PENDING) {
                state = State::kConnecting;
            } else {
                // A client that came and went before the connect leaves the
                // instance answering ERROR_NO_DATA until it is disconnected;
                // try again after the wait.
                DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"),
                           "KORNamedPipeAudio::ServerRoutine : ConnectNamedPipe failed (%d), disconnecting.\n",
                           static_cast<int>(error));
                disconnect();
                // With the event still set, the wait below would return at once and the retries
                // would spin.
                ResetEvent(event);
            }
        }
        if (state == State::kRead) {
            SetEvent(event);
            overlapped = {};
            overlapped.hEvent = event;
            auto* bytes = reinterpret_cast<unsigned char*>(&message);
            // Asks only for what the current message still lacks: after 100 bytes, the next read
            // starts at offset 100 and asks for kMessageBytes - 100. A read therefore never runs
            // into the following message, and the size is never 0 because take resets the count at
            // a full message.
            if (ReadFile(pipe, bytes + received, kMessageBytes - received, nullptr, &overlapped)) {
                DWORD count = 0;
                GetOverlappedResult(pipe, &overlapped, &count, FALSE);
                if (!take(count)) state = State::kReconnect;
            } else if (const DWORD error = GetLastError(); error == ERROR_IO_PENDING) {
                state = State::kReading;
            } else {
                DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"),
                           "KORNamedPipeAudio::ServerRoutine : ReadFile failed (%d), disconnecting.\n",
                           static_cast<int>(error));
                state = State::kReconnect;
            }
        }

        // The kill event comes first because the lowest signalled index is reported, so steady
        // traffic cannot hide it.
        const DWORD wait = WaitForMultipleObjects(3, waits, FALSE, kWaitMs);
        if (wait == WAIT_OBJECT_0) {
            DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"),
                       "KORNamedPipeAudio::ServerRoutine : Kill event.\n");
            if (state == State::kConnecting || state == State::kReading) {
                // The operation writes into overlapped and message: let it end first.
                DWORD ignored = 0;
                // If the operation has already finished, the cancel finds nothing and the next
                // call returns at once.
                CancelIoEx(pipe, &overlapped);
                GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
            }
            CloseInstance();
            DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"),
                       "KORNamedPipeAudio::ServerRoutine exiting 0x%p\n", static_cast<void*>(this));
            return;
        }
        if (state == State::kReconnect) {
            restart();
            continue;
        }
        // A timeout or a wake-up by Read leaves a pending operation alone; in the starting states
        // the loop goes round to start the next one.
        if (wait != WAIT_OBJECT_0 + 1 || (state != State::kConnecting && state != State::kReading)) continue;
        DWORD count = 0;
        if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE)) {
            const int error = static_cast<int>(GetLastError());
            if (state == State::kConnecting) {
                DebugTrace(
                    KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"),
                    "KORNamedPipeAudio::ServerRoutine : ConnectNamedPipe overlapped failed (%d), disconnecting.\n",
                    error);
            } else {
                DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ServerRoutine"),
                           "KORNamedPipeAudio::ServerRoutine : ReadFile overlapped failed (%d), disconnecting.\n",
                           error);
            }
            restart();
        } else if (state == State::kConnecting) {
            SetEvent(event);
            state = admit() ? State::kRead : State::kConnect;
        } else if (take(count)) {
            state = State::kRead;
        } else {
            restart();
        }
    }
}

// Each message goes to every connected slot, and unconnected slots try to connect first. Samples
// leave the ring even when no reader is there, so they are discarded rather than kept for a late
// one.
void KORNamedPipeAudio::ClientRoutine() {
    PIPE_DATA slots[kWriterSlots];
    HANDLE waits[2] = {killEvent_.get(), writtenEvent_.get()};
    DWORD nextWait = kWaitMs;
    PipeAudioMessage message = {};
    bool killed = false;
    while (!killed && WaitForMultipleObjects(2, waits, FALSE, nextWait) != WAIT_OBJECT_0) {
        {
            // The lock covers only the copy out of the ring. Held during the pipe writes, it could
            // make TryWrite fail for as long as a reader stalls.
            ScopedCriticalSection lock(ringLock_);
            message.count = ring_.ReadSamples(message.samples, PipeAudioMessage::kMaxSamples);
        }
        message.rate = GetPipeRate();
        if (message.count == 0) {
            nextWait = kWaitMs;
            continue;
        }
        // More samples may be waiting, so the next pass only polls the events; the full wait
        // returns once a read comes back empty.
        nextWait = 0;
        for (int i = 0; i < kWriterSlots; ++i) {
            // A write may have been given up for the kill event.
            killed = WaitForSingleObject(killEvent_.get(), 0) == WAIT_OBJECT_0;
            if (killed) break;
            PIPE_DATA& slot = slots[i];
            // A slot that fails to connect is skipped for this message only and does not hold back
            // the others.
            if (!slot.IsConnected() && !slot.Connect(*this)) continue;
            if (slot.Write(message)) continue;
            DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ClientRoutine"),
                       "ClientRoutine : Pipe %d write failed, closing.\n", i);
            slot.Close();
        }
    }
    DebugTrace(KOR_TRACE_SITE("KORNamedPipeAudio::ClientRoutine"), "KORNamedPipeAudio::ClientRoutine : Kill event.\n");
    for (PIPE_DATA& slot : slots) slot.Close();
}
