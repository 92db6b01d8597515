/*
 * Exercises the exchange of property sets through a named shared memory block guarded by a named
 * mutex. The block starts with a four-byte count of record bytes, followed by the records. The
 * fixture pairs a writer and a reader, each with its own set, on one unique name; tests open them,
 * save on one side and load on the other. RawBlock looks at or damages the bytes directly, and
 * MutexHolder and MutexIsFree act as other users of the mutex. After many of the failures the
 * mutex is checked to be free, since a lock kept by mistake would block other users.
 */
#include "settings/KORPropertySetSharedMem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "settings/SharingSecurityAttributes.h"
#include "tests/support/OtherOwnerSecurity.h"
#include "tests/support/TraceCapture.h"

namespace {

// The size a block gets when Open is asked for size 0.
constexpr uint32_t kBlockSize = 65536;
// The count takes the first four bytes, which leaves 65532 for records.
constexpr uint32_t kCapacity = kBlockSize - 4;
// A record of a one-letter name and a char vector of n bytes: 12 header bytes,
// 2 name bytes, 1 type byte, then the data.
constexpr uint32_t kOneLetterRecordOverhead = 15;

// A second view of the block, as the tuning tool sees it.
class RawBlock {
public:
    // Opens only an existing block, so construct it after someone has created the name. A size of
    // 0 maps the block to its end. mapping_ is declared before view_ and so is ready when the view
    // is made from it.
    explicit RawBlock(const std::wstring& name)
        : mapping_(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str())),
          view_(mapping_ ? static_cast<unsigned char*>(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, 0))
                         : nullptr) {}
    ~RawBlock() {
        if (view_) UnmapViewOfFile(view_);
    }
    // To be checked before the other methods, which use the view without testing it.
    bool ok() const { return view_ != nullptr; }
    uint32_t Count() const {
        uint32_t count;
        std::memcpy(&count, view_, 4);
        return count;
    }
    // Changes the count alone, so a test can make it disagree with the records that follow.
    void SetCount(uint32_t count) { std::memcpy(view_, &count, 4); }
    unsigned char* Records() { return view_ + 4; }
    std::vector<unsigned char> Bytes(size_t size) const { return std::vector<unsigned char>(view_, view_ + size); }
    // Takes no mutex and checks no bounds: the records must fit the block, and no other user may
    // be active.
    void Write(const std::vector<unsigned char>& records) {
        SetCount(static_cast<uint32_t>(records.size()));
        std::memcpy(Records(), records.data(), records.size());
    }

private:
    ScopedHandle mapping_;
    unsigned char* view_;
};

std::vector<unsigned char> RecordsOf(const KORPropertySet& set) {
    std::vector<unsigned char> records;
    EXPECT_TRUE(set.GetAllPropertiesBinary(records));
    return records;
}

// Compares position by position, so the order of the properties counts as well. The size is
// asserted first to keep the index valid for both lists.
void ExpectSameProperties(const KORPropertySet& actual, const KORPropertySet& expected) {
    std::vector<Property> a;
    std::vector<Property> e;
    actual.GetAllProperties(a);
    expected.GetAllProperties(e);
    ASSERT_EQ(a.size(), e.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, e[i].name);
        EXPECT_TRUE(AnyValuesEqual(a[i].value, e[i].value)) << "value of " << testing::PrintToString(a[i].name);
    }
}

long LongOf(const KORPropertySet& set, const wchar_t* name) {
    boost::any value;
    if (!set.GetProperty(name, value) || !boost::any_cast<long>(&value)) return -12345;
    return boost::any_cast<long>(value);
}

// Opens (or creates) a named mutex and holds it on a thread of its own, as
// another user of the block does, until released; or ends holding it, which
// abandons it.
class MutexHolder {
public:
    enum class End { kRelease, kAbandon };

    // A mutex belongs to a thread, and its owner can take it again at once. Holding it on the
    // test's own thread would therefore not block the code under test, so a separate thread does
    // it. The constructor returns once that thread reports success or five seconds have passed;
    // check holding() afterwards.
    MutexHolder(const std::wstring& mutexName, End end)
        : held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this, mutexName, end] {
            ScopedHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
            if (mutex && WaitForSingleObject(mutex.get(), 5000) == WAIT_OBJECT_0) {
                SetEvent(held_.get());
                if (end == End::kRelease) {
                    // The limit lets the thread end even if no release comes.
                    WaitForSingleObject(release_.get(), 10000);
                    ReleaseMutex(mutex.get());
                }
            }
        });
        holding_ = WaitForSingleObject(held_.get(), 5000) == WAIT_OBJECT_0;
        // Joining here makes sure the owner has ended without releasing, so the mutex is already
        // abandoned when the constructor returns. Someone else must have the mutex open, or it
        // would vanish with this thread's handle.
        if (end == End::kAbandon) thread_.join();
    }
    // Signals before joining, since the thread may still be waiting for the release. After an
    // abandon the thread is already joined, and joinable() is false.
    ~MutexHolder() {
        SetEvent(release_.get());
        if (thread_.joinable()) thread_.join();
    }
    bool holding() const { return holding_; }

private:
    ScopedHandle held_;
    ScopedHandle release_;
    std::thread thread_;
    bool holding_ = false;
};

// True when another thread can take the mutex at once: nobody holds it.
bool MutexIsFree(const std::wstring& mutexName) {
    bool free = false;
    // Runs on a new thread because a mutex left held by the calling thread would let that thread
    // in again and look free.
    std::thread([&] {
        ScopedHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutexName.c_str()));
        // Abandonment gives a different wait result, so an abandoned mutex doesn't count as free;
        // nor does one that can't be opened.
        if (mutex && WaitForSingleObject(mutex.get(), 0) == WAIT_OBJECT_0) {
            free = true;
            ReleaseMutex(mutex.get());
        }
    }).join();
    return free;
}

class KORPropertySetSharedMemTest : public testing::Test {
protected:
    // Attaches the sets but opens nothing, because several tests must prepare the block or the
    // mutex before Open. The three properties cover a float, a string and a long.
    void SetUp() override {
        name_ = UniqueObjectName(L"tuned");
        source_.SetProperty(L"VELQ3-Gain", boost::any(0.5f));
        source_.SetProperty(L"VELQ3-Mode", std::wstring(L"Movie"));
        source_.SetProperty(L"Count", 7L);
        writer_.SetPropertySet(&source_);
        reader_.SetPropertySet(&target_);
    }
    // The mutex name is derived from the block's name; other users of the block must build it the
    // same way.
    std::wstring MutexName() const { return name_ + L"_MuteX"; }

    std::wstring name_;
    KORPropertySet source_;
    KORPropertySet target_;
    KORPropertySetSharedMem writer_;
    KORPropertySetSharedMem reader_;
};

// A fresh block has a count of 0, which loads as success. Even with merge off, the target isn't
// cleared, so Kept remains.
TEST_F(KORPropertySetSharedMemTest, OpenOfNewNameGivesZeroFilledBlockThatLoadsNothing) {
    ASSERT_TRUE(reader_.Open(name_.c_str(), 0));
    EXPECT_TRUE(reader_.IsOpen());
    EXPECT_EQ(reader_.GetName(), name_);
    RawBlock raw(name_);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.Bytes(kBlockSize), std::vector<unsigned char>(kBlockSize, 0));

    target_.SetProperty(L"Kept", 1L);
    EXPECT_EQ(reader_.Load(false, true, true), kSharedMemOk);
    EXPECT_EQ(LongOf(target_, L"Kept"), 1);
}

TEST_F(KORPropertySetSharedMemTest, RoundTripBetweenTwoSets) {
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    ASSERT_TRUE(reader_.Open(name_.c_str(), 0));
    // Must be gone after the load with merge off, which replaces the content; the comparison at
    // the end would find it.
    target_.SetProperty(L"Stale", 1L);
    ASSERT_EQ(writer_.Save(), kSharedMemOk);

    RawBlock raw(name_);
    const std::vector<unsigned char> records = RecordsOf(source_);
    ASSERT_EQ(raw.Count(), records.size());
    EXPECT_EQ(std::vector<unsigned char>(raw.Records(), raw.Records() + records.size()), records);

    ASSERT_EQ(reader_.Load(false, false, false), kSharedMemOk);
    ExpectSameProperties(target_, source_);
}

TEST_F(KORPropertySetSharedMemTest, MergeUpdatesOrAddsAsAsked) {
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    ASSERT_TRUE(reader_.Open(name_.c_str(), 0));
    ASSERT_EQ(writer_.Save(), kSharedMemOk);

    target_.SetProperty(L"Count", 1L);
    target_.SetProperty(L"Other", 2L);
    // Updates known properties without adding new ones: Count goes from 1 to 7, Other stays, and
    // the mode isn't added. The second load allows adding, and then the mode appears.
    ASSERT_EQ(reader_.Load(true, true, false), kSharedMemOk);
    EXPECT_EQ(LongOf(target_, L"Count"), 7);
    EXPECT_EQ(LongOf(target_, L"Other"), 2);
    boost::any absent;
    EXPECT_FALSE(target_.GetProperty(L"VELQ3-Mode", absent));

    ASSERT_EQ(reader_.Load(true, false, true), kSharedMemOk);
    std::wstring mode;
    EXPECT_TRUE(target_.GetProperty(L"VELQ3-Mode", mode));
    EXPECT_EQ(mode, L"Movie");
}

TEST_F(KORPropertySetSharedMemTest, EmptySetWritesZeroCountThatLoadsNothing) {
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    ASSERT_TRUE(reader_.Open(name_.c_str(), 0));
    // Saves real records first, so the count of 0 seen later must come from saving the empty set
    // and not from a fresh block.
    ASSERT_EQ(writer_.Save(), kSharedMemOk);

    KORPropertySet empty;
    writer_.SetPropertySet(&empty);
    ASSERT_EQ(writer_.Save(), kSharedMemOk);
    RawBlock raw(name_);
    EXPECT_EQ(raw.Count(), 0u);

    target_.SetProperty(L"Kept", 3L);
    EXPECT_EQ(reader_.Load(false, true, true), kSharedMemOk);
    EXPECT_EQ(LongOf(target_, L"Kept"), 3);
}

TEST_F(KORPropertySetSharedMemTest, SaveFillsCapacityExactlyAndRefusesOneByteMore) {
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    RawBlock raw(name_);

    KORPropertySet full;
    // 65532 less 15 bytes of overhead leaves 65517 bytes of data, so the single record fills the
    // capacity exactly.
    full.SetProperty(L"B", boost::any(std::vector<char>(kCapacity - kOneLetterRecordOverhead, 'x')));
    writer_.SetPropertySet(&full);
    ASSERT_EQ(writer_.Save(), kSharedMemOk);
    EXPECT_EQ(raw.Count(), kCapacity);
    const std::vector<unsigned char> before = raw.Bytes(kBlockSize);

    KORPropertySet tooLarge;
    tooLarge.SetProperty(L"B", boost::any(std::vector<char>(kCapacity - kOneLetterRecordOverhead + 1, 'y')));
    writer_.SetPropertySet(&tooLarge);
    EXPECT_EQ(writer_.Save(), kSharedMemTooLarge);
    // The refusal must come before anything is written: neither the count nor the records of the
    // last good save may change.
    EXPECT_EQ(raw.Bytes(kBlockSize), before);
    EXPECT_TRUE(MutexIsFree(MutexName()));
}

TEST_F(KORPropertySetSharedMemTest, ShorterSaveLeavesOldBytesThatReadersNeverSee) {
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    ASSERT_TRUE(reader_.Open(name_.c_str(), 0));
    ASSERT_EQ(writer_.Save(), kSharedMemOk);
    RawBlock raw(name_);
    const std::vector<unsigned char> longer = raw.Bytes(kBlockSize);

    KORPropertySet shorter;
    shorter.SetProperty(L"A", 1L);
    writer_.SetPropertySet(&shorter);
    ASSERT_EQ(writer_.Save(), kSharedMemOk);
    const uint32_t count = raw.Count();
    // The check below needs old bytes past the new count, so the second save must really be the
    // shorter one.
    ASSERT_LT(count, RecordsOf(source_).size());
    const std::vector<unsigned char> after = raw.Bytes(kBlockSize);
    // Save writes only the count and its own records; the rest of the block keeps the bytes of the
    // longer save. Readers stay correct because they stop at the count.
    EXPECT_TRUE(std::equal(after.begin() + 4 + count, after.end(), longer.begin() + 4 + count));

    ASSERT_EQ(reader_.Load(false, true, true), kSharedMemOk);
    ExpectSameProperties(target_, shorter);
}

TEST_F(KORPropertySetSharedMemTest, RecordsThatBreakOffFailStrictLoadKeepingWhatWasRead) {
    ASSERT_TRUE(reader_.Open(name_.c_str(), 0));
    KORPropertySet first;
    first.SetProperty(L"First", 1L);
    std::vector<unsigned char> records = RecordsOf(first);
    const size_t firstLength = records.size();
    const std::vector<unsigned char> second = RecordsOf(source_);
    // Six bytes are half of a 12-byte record header, so the reader gets one whole record and then
    // runs out.
    records.insert(records.end(), second.begin(), second.begin() + 6);  // a header cut short
    RawBlock raw(name_);
    raw.Write(records);

    // With merge off the broken tail is reported, although the first record is already in the set.
    // The same bytes loaded with merge on answer success.
    EXPECT_EQ(reader_.Load(false, true, true), kSharedMemUnreadable);
    ExpectSameProperties(target_, first);
    EXPECT_TRUE(MutexIsFree(MutexName()));

    target_.ClearAllProperties();
    EXPECT_EQ(reader_.Load(true, true, true), kSharedMemOk);
    ExpectSameProperties(target_, first);
    EXPECT_GT(records.size(), firstLength);
}

TEST_F(KORPropertySetSharedMemTest, CountBeyondTheBlockFailsLoadWithSetUntouched) {
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    ASSERT_TRUE(reader_.Open(name_.c_str(), 0));
    ASSERT_EQ(writer_.Save(), kSharedMemOk);
    RawBlock raw(name_);
    // 65533 is the first count past the capacity, and 65536 is the block size without allowing for
    // the count itself. Adding 4 to 0xFFFFFFFF in 32 bits wraps to 3, so a bounds check done that
    // way would let it pass.
    for (const uint32_t count : {0xFFFFFFFFu, kCapacity + 1, kBlockSize}) {
        for (const bool merge : {false, true}) {
            SCOPED_TRACE(testing::Message() << "count " << count << (merge ? " merge" : " strict"));
            raw.SetCount(count);
            // Each round starts from a set holding Kept alone, so a load that cleared or added
            // anything shows up in the list size.
            target_.ClearAllProperties();
            target_.SetProperty(L"Kept", 5L);
            EXPECT_EQ(reader_.Load(merge, true, true), kSharedMemUnreadable);
            EXPECT_EQ(LongOf(target_, L"Kept"), 5);
            std::vector<Property> list;
            target_.GetAllProperties(list);
            EXPECT_EQ(list.size(), 1u);
        }
    }
    EXPECT_TRUE(MutexIsFree(MutexName()));
}

TEST_F(KORPropertySetSharedMemTest, BlockCreatedSmallerThanAskedIsBoundedByItsMappedPages) {
    // Created before the others open it, so they get this 100-byte block whatever size they ask
    // for. Memory is mapped in whole pages, so the usable size is one page: with pages of 4096
    // bytes, 4092 remain for records.
    ScopedHandle creator(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, name_.c_str()));
    ASSERT_TRUE(creator);
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const uint32_t capacity = system.dwPageSize - 4;

    ASSERT_TRUE(writer_.Open(name_.c_str(), kBlockSize));
    ASSERT_TRUE(reader_.Open(name_.c_str(), kBlockSize));
    KORPropertySet fits;
    fits.SetProperty(L"B", boost::any(std::vector<char>(capacity - kOneLetterRecordOverhead, 'f')));
    writer_.SetPropertySet(&fits);
    ASSERT_EQ(writer_.Save(), kSharedMemOk);
    ASSERT_EQ(reader_.Load(false, true, true), kSharedMemOk);
    ExpectSameProperties(target_, fits);

    KORPropertySet tooLarge;
    tooLarge.SetProperty(L"B", boost::any(std::vector<char>(capacity - kOneLetterRecordOverhead + 1, 't')));
    writer_.SetPropertySet(&tooLarge);
    EXPECT_EQ(writer_.Save(), kSharedMemTooLarge);

    // A count that fits the size asked for but not the block: refused, not read.
    RawBlock raw(name_);
    // One byte past the mapped page's capacity, though well within the 65536 asked for. Reading
    // that far would leave the mapped memory.
    raw.SetCount(capacity + 1);
    EXPECT_EQ(reader_.Load(false, true, true), kSharedMemUnreadable);
    ExpectSameProperties(target_, fits);
}

TEST_F(KORPropertySetSharedMemTest, LoadAndSaveWithoutViewAnswerNoViewAndFreeTheMutex) {
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    EXPECT_TRUE(writer_.Close());
    EXPECT_FALSE(writer_.IsOpen());
    EXPECT_EQ(writer_.Save(), kSharedMemNoView);
    EXPECT_EQ(writer_.Load(true, true, true), kSharedMemNoView);
    // Nobody else in this test has the mutex open, so finding it by name also shows that the
    // object keeps its mutex after Close.
    EXPECT_TRUE(MutexIsFree(MutexName()));

    // Records too large for the block opened before are told as such first.
    KORPropertySet tooLarge;
    tooLarge.SetProperty(L"B", boost::any(std::vector<char>(kCapacity - kOneLetterRecordOverhead + 1, 'y')));
    writer_.SetPropertySet(&tooLarge);
    // The size is compared before the view is looked for, so this answer wins over the missing
    // view.
    EXPECT_EQ(writer_.Save(), kSharedMemTooLarge);
    EXPECT_TRUE(MutexIsFree(MutexName()));
}

TEST_F(KORPropertySetSharedMemTest, NoSetAttachedAnswersNoView) {
    KORPropertySetSharedMem detached;
    ASSERT_TRUE(detached.Open(name_.c_str(), 0));
    // A missing set gives the same answer as a missing view, and the mutex taken on the way must
    // be released again.
    EXPECT_EQ(detached.Save(), kSharedMemNoView);
    EXPECT_EQ(detached.Load(false, true, true), kSharedMemNoView);
    EXPECT_TRUE(MutexIsFree(MutexName()));
}

TEST_F(KORPropertySetSharedMemTest, OpenOfSecondBlockUsesTheSecondBlocksMutex) {
    const std::wstring second = UniqueObjectName(L"second");
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    ASSERT_TRUE(writer_.Open(second.c_str(), 0));
    EXPECT_EQ(writer_.GetName(), second);
    {
        // Holding the first block's mutex must not hinder a save to the second block.
        MutexHolder first(MutexName(), MutexHolder::End::kRelease);
        ASSERT_TRUE(first.holding());
        EXPECT_EQ(writer_.Save(), kSharedMemOk);
    }
    // The count confirms that the save went to the second block.
    RawBlock raw(second);
    EXPECT_EQ(raw.Count(), RecordsOf(source_).size());
    MutexHolder secondHeld(second + L"_MuteX", MutexHolder::End::kRelease);
    ASSERT_TRUE(secondHeld.holding());
    EXPECT_EQ(writer_.Save(), kSharedMemNoMutex);
}

TEST_F(KORPropertySetSharedMemTest, HeldMutexTimesOutAfterAboutHalfASecond) {
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    MutexHolder tool(MutexName(), MutexHolder::End::kRelease);
    ASSERT_TRUE(tool.holding());
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "Save" : "Load");
        const auto start = std::chrono::steady_clock::now();
        // Both calls are refused while the other thread holds the mutex. Two waits of half a
        // second fit easily within the ten seconds it holds on at most.
        EXPECT_EQ(save ? writer_.Save() : writer_.Load(true, true, true), kSharedMemNoMutex);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The wait is 500 ms; the upper bound only guards against waiting for ever.
        EXPECT_GE(waited, 450);
        EXPECT_LT(waited, 3000);
    }
}

TEST_F(KORPropertySetSharedMemTest, AbandonedMutexCountsAsObtainedAndIsReleasedAfterwards) {
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    ASSERT_TRUE(reader_.Open(name_.c_str(), 0));
    {
        MutexHolder died(MutexName(), MutexHolder::End::kAbandon);
        ASSERT_TRUE(died.holding());
    }
    EXPECT_EQ(writer_.Save(), kSharedMemOk);
    // An abandoned mutex passes to the next waiter, which then owns it and has to release it like
    // any other.
    EXPECT_TRUE(MutexIsFree(MutexName()));
    {
        // Abandoned afresh, because the save has already taken and released the mutex and the load
        // must meet the same state.
        MutexHolder died(MutexName(), MutexHolder::End::kAbandon);
        ASSERT_TRUE(died.holding());
    }
    EXPECT_EQ(reader_.Load(false, true, true), kSharedMemOk);
    ExpectSameProperties(target_, source_);
    EXPECT_TRUE(MutexIsFree(MutexName()));
}

TEST_F(KORPropertySetSharedMemTest, BlockWithoutMutexOpensButLoadAndSaveFail) {
    // Another kind of object holds the mutex's name, so no mutex can be had.
    ScopedHandle squatter(CreateEventW(nullptr, TRUE, FALSE, MutexName().c_str()));
    ASSERT_TRUE(squatter);
    // Open answers for the block alone; the missing mutex shows only when loading or saving.
    // Events and mutexes share one namespace, so the event keeps a mutex from being created under
    // its name.
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    EXPECT_TRUE(writer_.IsOpen());
    EXPECT_EQ(writer_.Save(), kSharedMemNoMutex);
    EXPECT_EQ(writer_.Load(true, true, true), kSharedMemNoMutex);
}

TEST_F(KORPropertySetSharedMemTest, BlockAndMutexOfAnotherAccountAreOpenedWithUseRights) {
    SharingSecurityAttributes mappingSharing(kSharedMappingUseRights);
    SharingSecurityAttributes mutexSharing(kSharedMutexUseRights);
    OtherOwnerSecurity foreignMapping(mappingSharing.Get());
    OtherOwnerSecurity foreignMutex(mutexSharing.Get());
    // Block and mutex exist before Open, owned by another account and granting only the rights
    // needed for use. Open must therefore settle for those rights instead of full access.
    ScopedHandle toolBlock(
        CreateFileMappingW(INVALID_HANDLE_VALUE, foreignMapping.Get(), PAGE_READWRITE, 0, kBlockSize, name_.c_str()));
    ScopedHandle toolMutex(CreateMutexW(foreignMutex.Get(), FALSE, MutexName().c_str()));
    ASSERT_TRUE(toolBlock);
    ASSERT_TRUE(toolMutex);

    TraceCapture capture;
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    // The trace shows that creating the mutex was refused first; the successful save after it
    // shows that the existing mutex was then opened.
    EXPECT_EQ(capture.Count("| KORPropertySetSharedMem::AcquireMutex | Access denied acquiring mutex during create.\n"),
              1u);
    EXPECT_EQ(writer_.Save(), kSharedMemOk);

    // Reads through the handle of the block made above, so the count proves the data went there
    // and not into a new block.
    auto* theirs = static_cast<unsigned char*>(MapViewOfFile(toolBlock.get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(theirs, nullptr);
    uint32_t count = 0;
    std::memcpy(&count, theirs, 4);
    EXPECT_EQ(count, RecordsOf(source_).size());
    UnmapViewOfFile(theirs);

    ASSERT_TRUE(reader_.Open(name_.c_str(), 0));
    EXPECT_EQ(reader_.Load(false, true, true), kSharedMemOk);
    ExpectSameProperties(target_, source_);

    // It is the tool's mutex that guards the block.
    ASSERT_EQ(WaitForSingleObject(toolMutex.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // Runs on another thread because this one owns the mutex and would be let in again.
    std::thread([this] { EXPECT_EQ(reader_.Load(true, true, true), kSharedMemNoMutex); }).join();
    ReleaseMutex(toolMutex.get());
}

TEST_F(KORPropertySetSharedMemTest, RoundTripWithAnotherProcess) {
    KORPropertySet sent;
    sent.SetProperty(L"FromTest", std::wstring(L"hello"));
    sent.SetProperty(L"Count", 41L);
    writer_.SetPropertySet(&sent);
    ASSERT_TRUE(writer_.Open(name_.c_str(), 0));
    ASSERT_EQ(writer_.Save(), kSharedMemOk);

    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    std::wstring peer = path;
    // The peer program is expected beside the test program; adding 1 keeps the final backslash of
    // the folder.
    peer = peer.substr(0, peer.find_last_of(L'\\') + 1) + L"settings_SharedBlockPeer.exe";
    std::wstring commandLine = L"\"" + peer + L"\" \"" + name_ + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer instead
    // of a constant.
    ASSERT_TRUE(
        CreateProcessW(peer.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << "error " << GetLastError();
    ScopedHandle processHandle(process.hProcess);
    ScopedHandle threadHandle(process.hThread);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Starts as a failure, so only an exit code really fetched as 0 passes.
    DWORD exitCode = 1;
    ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &exitCode));
    ASSERT_EQ(exitCode, 0u) << "the peer failed at step " << exitCode;

    // writer_ still has sent attached, so the peer's answer lands there. The load replaces the
    // content, so FromTest is found afterwards only because the peer saved it back along with its
    // own property.
    ASSERT_EQ(writer_.Load(false, true, true), kSharedMemOk);
    EXPECT_EQ(LongOf(sent, L"FromPeer"), 42);
    std::wstring text;
    EXPECT_TRUE(sent.GetProperty(L"FromTest", text));
    EXPECT_EQ(text, L"hello");
}

}  // namespace
