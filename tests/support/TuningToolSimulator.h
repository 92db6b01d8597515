#pragma once
// Does to a tuned-settings block what the outside tuning tool does: creates
// the block "Global\" + endpoint GUID text + mode key text and its mutex (the
// block name + "_MuteX"), writes property records into it under the mutex,
// holds or abandons the mutex, and closes the block again. The block can be
// made smaller than the usual 65536 bytes, or look created by another account
// (owner LocalService, lists granting every user the use rights only), so
// that the system must open it with the use rights.
//
// Used from the test's thread; the mutex is held or abandoned on threads of
// the simulator's own.

#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/ScopedHandle.h"
#include "settings/KORPropertySet.h"
#include "settings/OperatingModeKey.h"

class TuningToolSimulator {
public:
    static constexpr uint32_t kBlockSize = 65536;
    enum class Owner { kThisAccount, kOtherAccount };

    TuningToolSimulator() = default;
    ~TuningToolSimulator();
    TuningToolSimulator(const TuningToolSimulator&) = delete;
    TuningToolSimulator& operator=(const TuningToolSimulator&) = delete;

    // "Global\" + guidText + key.ToString(), the name the system opens.
    static std::wstring BlockName(const std::wstring& guidText, const OperatingModeKey& key);

    // Creates the block of size bytes (zero-filled) and its mutex. False when
    // either cannot be made or exists already.
    bool Create(const std::wstring& guidText, const OperatingModeKey& key, uint32_t size = kBlockSize,
                Owner owner = Owner::kThisAccount);
    bool CreateNamed(const std::wstring& blockName, uint32_t size = kBlockSize, Owner owner = Owner::kThisAccount);
    // Ends a held mutex, unmaps and closes block and mutex.
    void Close();

    const std::wstring& Name() const { return name_; }
    std::wstring MutexName() const { return name_ + L"_MuteX"; }

    // Writes the properties' records (any of the ten value types) and their
    // byte count, holding the mutex. False when a property has no record
    // form, the records do not fit, or the mutex cannot be had.
    bool Write(const std::vector<Property>& properties);
    // A byte count alone (0, or one beyond the block); the records stay.
    bool WriteByteCount(uint32_t count);
    uint32_t ByteCount() const;
    // The records the block holds, read strictly into out (cleared first).
    // False when the count is beyond the block or a record does not read.
    bool Read(KORPropertySet& out) const;

    // Takes the mutex on a thread of the simulator's own and keeps it until
    // ReleaseMutex (or Close). True once it is held.
    bool HoldMutex();
    void ReleaseMutex();
    // A thread takes the mutex and ends holding it, which abandons it. True
    // when it was taken.
    bool AbandonMutex();

private:
    // Runs on a thread of its own: takes the mutex, reports it, then keeps it
    // until release is signalled, or ends at once holding it.
    void TakeMutex(bool keep);
    uint32_t Capacity() const;

    std::wstring name_;
    ScopedHandle mapping_;
    ScopedHandle mutex_;
    unsigned char* view_ = nullptr;
    uint32_t viewSize_ = 0;
    ScopedHandle held_;
    ScopedHandle release_;
    std::thread holder_;
};
