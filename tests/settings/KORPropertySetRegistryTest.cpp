/*
 * Exercises the exchange between a property set and a registry key: as one binary blob, as
 * separate typed values, by auto-save, and through a watch thread that reloads the set or calls a
 * listener when the key changes. The fixture supplies a key, a set and a registry object attached
 * to both, while free helpers write and read the same values with plain Win32 calls. Blobs are
 * judged against the records the set itself produces. Subscribers and listeners can run on the
 * watch thread, so they pass results in atomics, and tests that detach a subscriber from a running
 * watch stop the watch first.
 */
#include "settings/KORPropertySetRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "settings/KORPropertySetThreadsafe.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/WaitUntil.h"

namespace {

// Answers -12345 both for a missing property and for one that isn't a long. A wrong type therefore
// shows up as a failed comparison instead of an exception from any_cast.
long LongOf(const KORPropertySet& set, const wchar_t* name) {
    boost::any value;
    if (!set.GetProperty(name, value) || !boost::any_cast<long>(&value)) return -12345;
    return boost::any_cast<long>(value);
}

bool Has(const KORPropertySet& set, const wchar_t* name) {
    boost::any value;
    return set.GetProperty(name, value);
}

// The set's own binary form serves as the expected content of a blob. A failure to build it is
// reported here, but the bytes gathered so far are still returned.
std::vector<unsigned char> RecordsOf(const KORPropertySet& set) {
    std::vector<unsigned char> records;
    EXPECT_TRUE(set.GetAllPropertiesBinary(records));
    return records;
}

// The size is in bytes and is passed apart from the data, so a test can store a value whose length
// doesn't fit its type. A fatal assertion in here leaves only this helper; the calling test goes
// on.
void WriteRaw(HKEY key, const wchar_t* name, DWORD type, const void* data, size_t size) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
              ERROR_SUCCESS);
}

void WriteBlob(HKEY key, const wchar_t* name, const KORPropertySet& set) {
    const std::vector<unsigned char> records = RecordsOf(set);
    WriteRaw(key, name, REG_BINARY, records.data(), records.size());
}

// A blob holding one long property.
void WriteLongBlob(HKEY key, const wchar_t* name, const wchar_t* property, long value) {
    KORPropertySet set;
    set.SetProperty(property, value);
    WriteBlob(key, name, set);
}

// Asks for the size first, then fetches the data into a buffer of exactly that size. A null name
// addresses the key's default value. False means that one of the two queries failed, which
// includes a value that doesn't exist.
bool ReadRaw(HKEY key, const wchar_t* name, DWORD& type, std::vector<unsigned char>& data) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    data.assign(size, 0);
    return RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
}

// Each test works in its own key, HKCU\Software\KorApoTest\<pid>\<test>, which
// is removed afterwards.
class KORPropertySetRegistryTest : public testing::Test {
protected:
    // The process id keeps test programs running at the same time apart, and the test name keeps
    // tests within one program apart. If an assertion here fails, the test body is skipped but
    // TearDown still runs.
    void SetUp() override {
        processPath_ = L"Software\\KorApoTest\\" + std::to_wstring(GetCurrentProcessId());
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        // Widens the name character by character, which is enough because test names are plain C++
        // identifiers.
        const std::wstring path = processPath_ + L"\\" + std::wstring(test.begin(), test.end());
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
            ERROR_SUCCESS);
        registry_.AttachPropertySet(&set_);
        ASSERT_TRUE(registry_.SetKey(key_));
    }
    // The watch is stopped first, since its thread may still be reading the key or changing the
    // set. The tree is deleted from the process level down, which takes the test's own subkey with
    // it.
    void TearDown() override {
        registry_.Watch(false, nullptr);
        // The handle is null when SetUp failed early or when a test has closed it itself.
        if (key_) RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, processPath_.c_str());
    }

    std::wstring processPath_;
    HKEY key_ = nullptr;
    // Declared before registry_ and so destroyed after it: the registry object holds a pointer to
    // this set and must not outlive it.
    KORPropertySetThreadsafe set_;
    KORPropertySetRegistry registry_;
};

// Both a null key and the predefined HKEY_CURRENT_USER are refused and leave the object without a
// key. For a real key, the object must hold a handle that differs from the caller's and isn't
// inherited by child processes.
TEST_F(KORPropertySetRegistryTest, SetKeyKeepsItsOwnNonInheritableDuplicate) {
    KORPropertySetRegistry other;
    EXPECT_FALSE(other.SetKey(nullptr));
    EXPECT_FALSE(other.SetKey(HKEY_CURRENT_USER));
    EXPECT_EQ(other.GetKey(), nullptr);

    HKEY duplicate = registry_.GetKey();
    ASSERT_NE(duplicate, nullptr);
    EXPECT_NE(duplicate, key_);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(duplicate, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);

    // The caller closes its own handle; the object goes on with its duplicate.
    HKEY reader = nullptr;
    // Opened while key_ is still valid, because the saved value has to be read back after the
    // caller's handle is gone. A null subkey gives a new handle to the same key.
    ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_QUERY_VALUE, &reader), ERROR_SUCCESS);
    RegCloseKey(key_);
    // Keeps TearDown from closing the handle a second time.
    key_ = nullptr;
    set_.SetProperty(L"Gain", 3L);
    EXPECT_TRUE(registry_.SaveBinary(L"Blob"));
    DWORD type = 0;
    std::vector<unsigned char> data;
    EXPECT_TRUE(ReadRaw(reader, L"Blob", type, data));
    RegCloseKey(reader);

    EXPECT_FALSE(registry_.SetKey(nullptr));  // drops the duplicate
    EXPECT_EQ(registry_.GetKey(), nullptr);
    EXPECT_FALSE(registry_.SaveBinary(L"Blob"));
}

// The stored blob must equal the set's records byte for byte, and a second object with its own set
// must get the same records back from it.
TEST_F(KORPropertySetRegistryTest, BinaryRoundTripAndTheRememberedName) {
    set_.SetProperty(L"VELQ3-Gain", boost::any(0.25f));
    set_.SetProperty(L"VELQ3-Mode", std::wstring(L"Music"));
    ASSERT_TRUE(registry_.SaveBinary(L"ApoOpMode:Music/Stereo"));
    DWORD type = 0;
    std::vector<unsigned char> data;
    ASSERT_TRUE(ReadRaw(key_, L"ApoOpMode:Music/Stereo", type, data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data, RecordsOf(set_));

    KORPropertySet loaded;
    KORPropertySetRegistry loader;
    loader.AttachPropertySet(&loaded);
    ASSERT_TRUE(loader.SetKey(key_));
    // With merge off, a load replaces the content. If Stale survived, the record comparison after
    // the load would fail.
    loaded.SetProperty(L"Stale", 1L);
    ASSERT_TRUE(loader.LoadBinary(L"ApoOpMode:Music/Stereo", false, false, false));
    EXPECT_EQ(RecordsOf(loaded), RecordsOf(set_));

    // A null name saves under the name of the last successful load.
    loaded.SetProperty(L"VELQ3-Mode", std::wstring(L"Movie"));
    ASSERT_TRUE(loader.SaveBinary(nullptr));
    ASSERT_TRUE(ReadRaw(key_, L"ApoOpMode:Music/Stereo", type, data));
    EXPECT_EQ(data, RecordsOf(loaded));
}

// With no name remembered, a null name reaches the registry as the unnamed default value of the
// key, and the save still succeeds.
TEST_F(KORPropertySetRegistryTest, SaveWithNullNameBeforeAnyLoadWritesTheDefaultValue) {
    set_.SetProperty(L"Gain", 1L);
    ASSERT_TRUE(registry_.SaveBinary(nullptr));
    DWORD type = 0;
    std::vector<unsigned char> data;
    ASSERT_TRUE(ReadRaw(key_, nullptr, type, data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data, RecordsOf(set_));
}

// Two ways for a save to fail, told apart by the trace: an empty set logs one line, while a
// property that can't be turned into a record fails without any. Either way the blob stored
// earlier must stay as it was.
TEST_F(KORPropertySetRegistryTest, EmptySetOrPropertyWithoutRecordIsNotSaved) {
    WriteLongBlob(key_, L"Blob", L"Old", 1);
    DWORD type = 0;
    std::vector<unsigned char> before;
    ASSERT_TRUE(ReadRaw(key_, L"Blob", type, before));

    TraceCapture capture;
    EXPECT_FALSE(registry_.SaveBinary(L"Blob"));
    EXPECT_EQ(capture.Count("| KORPropertySetRegistry::SaveBinary | GetAllPropertiesBinary returned 0 length.\n"), 1u);

    set_.SetProperty(L"Gain", 2L);
    // Gain alone could be saved, so the refusal shows that one property without a record stops the
    // whole blob instead of being left out of it.
    set_.SetProperty(L"Empty", std::string());  // no record form
    capture.Clear();
    EXPECT_FALSE(registry_.SaveBinary(L"Blob"));
    EXPECT_TRUE(capture.Lines().empty());

    std::vector<unsigned char> after;
    ASSERT_TRUE(ReadRaw(key_, L"Blob", type, after));
    EXPECT_EQ(after, before);
}

// The refusal has to come before the set is touched. Even with merge off, which otherwise replaces
// the content, Kept is still 5 after each attempt.
TEST_F(KORPropertySetRegistryTest, LoadBinaryRefusesMissingEmptyAndNonBinaryValues) {
    const DWORD number = 7;
    WriteRaw(key_, L"Dword", REG_DWORD, &number, sizeof(number));
    WriteRaw(key_, L"EmptyBinary", REG_BINARY, nullptr, 0);
    // Eight bytes are the three letters and the terminator at two bytes each: a well-formed
    // string, refused for its type alone.
    WriteRaw(key_, L"Text", REG_SZ, L"abc", 8);
    set_.SetProperty(L"Kept", 5L);
    for (const wchar_t* name : {L"Missing", L"Dword", L"EmptyBinary", L"Text"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        for (const bool merge : {false, true}) {
            EXPECT_FALSE(registry_.LoadBinary(name, merge, true, true));
            EXPECT_EQ(LongOf(set_, L"Kept"), 5);
        }
    }
    // Nothing was remembered: a null-name save still goes to the default value.
    ASSERT_TRUE(registry_.SaveBinary(nullptr));
    DWORD type = 0;
    std::vector<unsigned char> data;
    EXPECT_TRUE(ReadRaw(key_, nullptr, type, data));
}

// The first record is whole and is taken in both modes; only the result differs. A merging load
// answers true despite the broken tail, a replacing load answers false.
TEST_F(KORPropertySetRegistryTest, LoadBinaryOfRecordsThatBreakOff) {
    KORPropertySet first;
    first.SetProperty(L"First", 1L);
    std::vector<unsigned char> records = RecordsOf(first);
    // Five bytes, too few for the 12-byte header that starts a record.
    records.insert(records.end(), {0x10, 0x00, 0x00, 0x00, 0x01});  // a header cut short
    WriteRaw(key_, L"Blob", REG_BINARY, records.data(), records.size());

    EXPECT_TRUE(registry_.LoadBinary(L"Blob", true, true, true));
    EXPECT_EQ(LongOf(set_, L"First"), 1);

    set_.SetProperty(L"Other", 2L);
    EXPECT_FALSE(registry_.LoadBinary(L"Blob", false, true, true));
    EXPECT_EQ(LongOf(set_, L"First"), 1);
    // The replacing load had already dropped the old content before it met the broken tail. First
    // is back only because its record was read again.
    EXPECT_FALSE(Has(set_, L"Other"));
}

// Stores values whose sizes don't match their types, then checks that what can be read is read
// within the stored bytes and the rest is skipped. One unreadable value makes the result false but
// doesn't undo the others.
TEST_F(KORPropertySetRegistryTest, LoadValuesReadsEveryValueWithinItsSize) {
    const unsigned char allOnes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char threeBytes[3] = {1, 2, 3};
    const unsigned char eightBytes[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    const unsigned char bytes[3] = {0x0A, 0xFF, 0x00};
    WriteRaw(key_, L"Dword", REG_DWORD, allOnes, 4);
    WriteRaw(key_, L"Binary", REG_BINARY, bytes, 3);
    WriteRaw(key_, L"Text", REG_SZ, L"abc", 8);
    // Six bytes hold the three letters without a terminator, so the reader must take the end from
    // the size.
    WriteRaw(key_, L"Unterminated", REG_SZ, L"abc", 6);
    // Five bytes hold two whole characters and half of a third; the half is dropped and "ab"
    // remains.
    WriteRaw(key_, L"OddSize", REG_SZ, L"abc", 5);
    // Twelve bytes cover both parts and the final terminator, yet the text ends at the first NUL.
    WriteRaw(key_, L"EmbeddedNul", REG_SZ, L"ab\0cd", 12);
    WriteRaw(key_, L"NoText", REG_SZ, nullptr, 0);
    WriteRaw(key_, L"Expand", REG_EXPAND_SZ, L"%SystemRoot%\\qv", 32);
    // Eighteen bytes are "one", NUL, "two", NUL and the closing NUL. Only the first string of a
    // list is loaded.
    WriteRaw(key_, L"Multi", REG_MULTI_SZ, L"one\0two\0", 18);
    // A single NUL is a well-formed empty list and loads as empty text, unlike MultiTooShort
    // below, which has no bytes at all.
    WriteRaw(key_, L"MultiEmpty", REG_MULTI_SZ, L"", 2);
    // A DWORD of 1 to 3 bytes reads zero-extended.
    WriteRaw(key_, L"OneByteDword", REG_DWORD, allOnes, 1);
    WriteRaw(key_, L"TwoByteDword", REG_DWORD, allOnes, 2);
    WriteRaw(key_, L"ThreeByteDword", REG_DWORD, threeBytes, 3);
    // Not readable: the wrong size for a DWORD, an unknown type, lists that are
    // not well formed.
    WriteRaw(key_, L"EmptyDword", REG_DWORD, nullptr, 0);
    WriteRaw(key_, L"LongDword", REG_DWORD, eightBytes, 8);
    WriteRaw(key_, L"Qword", REG_QWORD, eightBytes, 8);
    WriteRaw(key_, L"MultiOdd", REG_MULTI_SZ, L"one\0", 9);
    // Sixteen bytes end right after the terminator of "two", so the second NUL that closes a list
    // is absent.
    WriteRaw(key_, L"MultiOneNul", REG_MULTI_SZ, L"one\0two", 16);
    WriteRaw(key_, L"MultiNoNul", REG_MULTI_SZ, L"ab", 4);
    WriteRaw(key_, L"MultiTooShort", REG_MULTI_SZ, nullptr, 0);

    set_.SetProperty(L"Stale", 1L);
    EXPECT_FALSE(registry_.LoadValues());

    // All 32 bits are set, and long has 32 bits on Windows, so the value reads as -1. The one-byte
    // value below gives 255 instead because its upper bytes are filled with zeros.
    EXPECT_EQ(LongOf(set_, L"Dword"), -1);
    EXPECT_EQ(LongOf(set_, L"OneByteDword"), 0xFF);
    EXPECT_EQ(LongOf(set_, L"TwoByteDword"), 0xFFFF);
    // The bytes 1, 2, 3 are stored lowest first, which gives 0x030201 with a zero on top.
    EXPECT_EQ(LongOf(set_, L"ThreeByteDword"), 0x030201);
    boost::any binary;
    ASSERT_TRUE(set_.GetProperty(L"Binary", binary));
    // Binary values arrive as a vector of char, not of unsigned char; any_cast matches the exact
    // type and would give null for the other.
    ASSERT_NE(boost::any_cast<std::vector<char>>(&binary), nullptr);
    EXPECT_EQ(boost::any_cast<std::vector<char>>(binary), std::vector<char>({0x0A, '\xFF', 0x00}));
    const struct {
        const wchar_t* name;
        const wchar_t* text;
    } texts[] = {
        {L"Text", L"abc"}, {L"Unterminated", L"abc"},        {L"OddSize", L"ab"}, {L"EmbeddedNul", L"ab"},
        {L"NoText", L""},  {L"Expand", L"%SystemRoot%\\qv"}, {L"Multi", L"one"},  {L"MultiEmpty", L""},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(t.name)));
        boost::any value;
        ASSERT_TRUE(set_.GetProperty(t.name, value));
        ASSERT_NE(boost::any_cast<std::wstring>(&value), nullptr);
        EXPECT_EQ(boost::any_cast<std::wstring>(value), t.text);
    }
    // The skipped values must leave no property behind, not even an empty one. Stale is in the
    // list because LoadValues clears the set before filling it.
    for (const wchar_t* name : {L"EmptyDword", L"LongDword", L"Qword", L"MultiOdd", L"MultiOneNul", L"MultiNoNul",
                                L"MultiTooShort", L"Stale"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_FALSE(Has(set_, name));
    }
}

// One odd short DWORD (as a driver package may write) must not make the
// whole load fail.
TEST_F(KORPropertySetRegistryTest, AShortDwordDoesNotFailTheLoad) {
    const unsigned char twoBytes[2] = {0x34, 0x12};
    const DWORD number = 7;
    WriteRaw(key_, L"Odd", REG_DWORD, twoBytes, 2);
    WriteRaw(key_, L"Normal", REG_DWORD, &number, sizeof(number));
    EXPECT_TRUE(registry_.LoadValues());
    // The bytes 0x34, 0x12 are read lowest first and extended with zeros, giving 0x1234.
    EXPECT_EQ(LongOf(set_, L"Odd"), 0x1234);
    EXPECT_EQ(LongOf(set_, L"Normal"), 7);
}

// An empty key is a successful load of nothing, so the set ends up empty. Without a key, loading
// and saving both fail.
TEST_F(KORPropertySetRegistryTest, LoadValuesOfEmptyKeyIsTrueAndWithoutKeyFalse) {
    set_.SetProperty(L"Stale", 1L);
    EXPECT_TRUE(registry_.LoadValues());
    EXPECT_FALSE(Has(set_, L"Stale"));

    KORPropertySetRegistry keyless;
    keyless.AttachPropertySet(&set_);
    EXPECT_FALSE(keyless.LoadValues());
    EXPECT_FALSE(keyless.SaveValues());
    EXPECT_FALSE(keyless.LoadBinary(L"Blob", true, true, true));
}

// The C++ type inside the property decides the registry type. Unknown makes the result false, yet
// the other properties are still written.
TEST_F(KORPropertySetRegistryTest, SaveValuesWritesEachPropertyAsItsRegistryType) {
    struct Unknown {};
    set_.SetProperty(L"Int", boost::any(5));
    set_.SetProperty(L"Long", -1L);
    set_.SetProperty(L"Short", boost::any(static_cast<short>(-2)));
    set_.SetProperty(L"Bool", boost::any(true));
    set_.SetProperty(L"Chars", boost::any(std::vector<char>({1, 2})));
    set_.SetProperty(L"Bytes", boost::any(std::vector<unsigned char>({3})));
    set_.SetProperty(L"Float", boost::any(0.1f));
    set_.SetProperty(L"Wide", std::wstring(L"x"));
    set_.SetProperty(L"Narrow", std::string("narrow"));
    set_.SetProperty(L"EmptyWide", std::wstring());
    set_.SetProperty(L"EmptyBytes", boost::any(std::vector<unsigned char>()));
    set_.SetProperty(L"Unknown", boost::any(Unknown{}));  // no text form: not written
    set_.SetProperty(L"Last", 9L);
    EXPECT_FALSE(registry_.SaveValues());

    // Builds the four bytes in the machine's own order, as the registry stores a DWORD. Negative
    // numbers are given by their bit pattern: a short of -2 is sign-extended to 0xFFFFFFFE.
    auto dword = [](uint32_t v) {
        std::vector<unsigned char> d(4);
        std::memcpy(d.data(), &v, 4);
        return d;
    };
    // The stored size includes the terminator, so "x" takes four bytes: two for the letter and two
    // for the NUL.
    auto text = [](const std::wstring& t) {
        std::vector<unsigned char> d((t.size() + 1) * 2, 0);
        std::memcpy(d.data(), t.c_str(), t.size() * 2);
        return d;
    };
    // Two results are easy to miss. An empty string or byte vector is written as a DWORD of 0, not
    // as an empty value. The float 0.1f is written with nine significant digits, which shows as
    // 0.100000001.
    const struct {
        const wchar_t* name;
        DWORD type;
        std::vector<unsigned char> data;
    } expected[] = {
        {L"Int", REG_DWORD, dword(5)},
        {L"Long", REG_DWORD, dword(0xFFFFFFFF)},
        {L"Short", REG_DWORD, dword(0xFFFFFFFE)},
        {L"Bool", REG_DWORD, dword(1)},
        {L"Chars", REG_BINARY, {1, 2}},
        {L"Bytes", REG_BINARY, {3}},
        {L"Float", REG_SZ, text(L"0.100000001")},
        {L"Wide", REG_SZ, text(L"x")},
        {L"Narrow", REG_SZ, text(L"narrow")},
        {L"EmptyWide", REG_DWORD, dword(0)},
        {L"EmptyBytes", REG_DWORD, dword(0)},
        {L"Last", REG_DWORD, dword(9)},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(e.name)));
        DWORD type = 0;
        std::vector<unsigned char> data;
        ASSERT_TRUE(ReadRaw(key_, e.name, type, data));
        EXPECT_EQ(type, e.type);
        EXPECT_EQ(data, e.data);
    }
    DWORD type = 0;
    std::vector<unsigned char> data;
    EXPECT_FALSE(ReadRaw(key_, L"Unknown", type, data));
}

// The value is read back right after SetProperty without waiting, so auto-save must have finished
// by the time SetProperty returns.
TEST_F(KORPropertySetRegistryTest, AutoSaveUsesItsOwnNameOrTheRememberedOne) {
    registry_.EnableAutoSave(true, L"Auto");
    set_.SetProperty(L"Gain", 1L);
    DWORD type = 0;
    std::vector<unsigned char> data;
    ASSERT_TRUE(ReadRaw(key_, L"Auto", type, data));
    EXPECT_EQ(data, RecordsOf(set_));

    registry_.EnableAutoSave(false, nullptr);
    set_.SetProperty(L"Gain", 2L);
    ASSERT_TRUE(ReadRaw(key_, L"Auto", type, data));
    // The blob still holds Gain = 1 while the set is at 2, which shows that auto-save is really
    // off.
    EXPECT_NE(data, RecordsOf(set_));

    // Without a name of its own, auto-save goes to the remembered name.
    ASSERT_TRUE(registry_.SaveBinary(L"Remembered"));
    // The name comes from the SaveBinary call just above: a successful save is remembered as well
    // as a successful load.
    registry_.EnableAutoSave(true, nullptr);
    set_.SetProperty(L"Gain", 3L);
    ASSERT_TRUE(ReadRaw(key_, L"Remembered", type, data));
    EXPECT_EQ(data, RecordsOf(set_));
}

// Counts the set's change notifications.
class ChangeCounter : public IKORPropertySetNotify {
public:
    void OnPropertyChanged(KORPropertySet*, const Property&) override { ++changes; }
    // False lets the change go ahead; the tests using this subscriber still see the new values
    // arrive.
    bool OnPropertyChanging(KORPropertySet*, const Property&) override { return false; }
    // Atomic because a change made by a reload is reported on the watch thread while the test
    // reads the count.
    std::atomic<int> changes{0};
};

// Without a key the watch thread makes its one load attempt, which reads
// nothing, and ends: the set keeps its values and hears of no change. The
// same watch with the key does load (the contrast shows the load is seen).
TEST_F(KORPropertySetRegistryTest, WatchWithoutKeyStartsAndStopOnStoppedObjectChangesNothing) {
    WriteLongBlob(key_, L"Blob", L"Gain", 7);
    set_.SetProperty(L"Gain", 1L);
    set_.SetProperty(L"Other", 2L);
    ChangeCounter counter;
    set_.AddNotify(&counter);
    {
        // Lives in a scope of its own, so the object and its thread are gone before the set and
        // the counter are checked.
        KORPropertySetRegistry keyless;
        keyless.AttachPropertySet(&set_);
        EXPECT_TRUE(keyless.Watch(true, L"Blob"));
        EXPECT_TRUE(keyless.Watch(false, L"Blob"));
        // A second stop on an object that is already stopped still answers true.
        EXPECT_TRUE(keyless.Watch(false, nullptr));
    }
    EXPECT_EQ(counter.changes.load(), 0);
    std::vector<Property> all;
    set_.GetAllProperties(all);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(LongOf(set_, L"Gain"), 1);
    EXPECT_EQ(LongOf(set_, L"Other"), 2);

    // Stopping at once is enough to see the load, because Watch returns only after its first load
    // has been merged.
    EXPECT_TRUE(registry_.Watch(true, L"Blob"));
    EXPECT_TRUE(registry_.Watch(false, nullptr));
    EXPECT_EQ(LongOf(set_, L"Gain"), 7);
    EXPECT_EQ(counter.changes.load(), 1);
    // The set belongs to the fixture and outlives the local counter, so it must drop its pointer
    // first.
    set_.RemoveNotify(&counter);
}

// Keeps a handle to the thread that delivers the first change of the set.
class FirstChangeThread : public IKORPropertySetNotify {
public:
    ~FirstChangeThread() override {
        if (HANDLE thread = thread_.load()) CloseHandle(thread);
    }
    void OnPropertyChanged(KORPropertySet*, const Property&) override {
        if (thread_.load()) return;
        HANDLE thread = nullptr;
        // GetCurrentThread gives a pseudo handle that means whichever thread uses it. Duplicating
        // it yields a real handle the test thread can wait on, and the rights asked for cover that
        // wait and reading the exit code.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                        SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0);
        thread_.store(thread);
    }
    bool OnPropertyChanging(KORPropertySet*, const Property&) override { return false; }
    HANDLE thread() const { return thread_.load(); }

private:
    std::atomic<HANDLE> thread_{nullptr};
};

TEST_F(KORPropertySetRegistryTest, WatchThatCannotRegisterLoadsOnceAndEndsByItself) {
    // A key without KEY_NOTIFY: the change notification cannot be registered.
    HKEY queryOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_QUERY_VALUE, &queryOnly), ERROR_SUCCESS);
    KORPropertySetRegistry watcher;
    watcher.AttachPropertySet(&set_);
    ASSERT_TRUE(watcher.SetKey(queryOnly));
    RegCloseKey(queryOnly);

    set_.SetProperty(L"Gain", 1L);
    WriteLongBlob(key_, L"Blob", L"Gain", 2);
    FirstChangeThread first;
    // Attached after the test's own change of Gain; otherwise the first change recorded would come
    // from the test thread, not the watch thread.
    set_.AddNotify(&first);
    ASSERT_TRUE(watcher.Watch(true, L"Blob"));
    ASSERT_TRUE(WaitUntil([&] { return first.thread() != nullptr; }));
    EXPECT_EQ(LongOf(set_, L"Gain"), 2);

    // Nobody stops it: the thread ends on its own, with a true result.
    ASSERT_EQ(WaitForSingleObject(first.thread(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(first.thread(), &exitCode));
    // The thread's true result becomes exit code 1.
    EXPECT_EQ(exitCode, 1u);
    set_.RemoveNotify(&first);
}

// The watch merges with update on and add off: Gain follows the blob, while New, which the set
// doesn't know, is left out.
TEST_F(KORPropertySetRegistryTest, WatchLoadsAtOnceThenAfterEveryChangeUpdatingKnownNamesOnly) {
    set_.SetProperty(L"Gain", 1L);
    KORPropertySet stored;
    stored.SetProperty(L"Gain", 2L);
    stored.SetProperty(L"New", 3L);
    WriteBlob(key_, L"Blob", stored);

    ASSERT_TRUE(registry_.Watch(true, L"Blob"));
    ASSERT_TRUE(WaitUntil([&] { return LongOf(set_, L"Gain") == 2; }));
    EXPECT_FALSE(Has(set_, L"New"));

    // A second write checks that the notification is set up again after it has fired, since a
    // registry notification reports one change only.
    WriteLongBlob(key_, L"Blob", L"Gain", 4);
    ASSERT_TRUE(WaitUntil([&] { return LongOf(set_, L"Gain") == 4; }));

    // The watch thread's load remembered the name: the owner's save goes there.
    set_.SetProperty(L"Gain", 6L);
    ASSERT_TRUE(registry_.SaveBinary(nullptr));
    DWORD type = 0;
    std::vector<unsigned char> data;
    ASSERT_TRUE(ReadRaw(key_, L"Blob", type, data));
    EXPECT_EQ(data, RecordsOf(set_));
}

// Writes the next value into the registry from inside a reload, as a second
// writer racing the watch would: when Gain becomes `when`, the blob gets
// Gain = `then`, once.
class WriteDuringReload : public IKORPropertySetNotify {
public:
    WriteDuringReload(HKEY key, long when, long then) : key_(key), when_(when), then_(then) {}
    void OnPropertyChanged(KORPropertySet*, const Property& property) override {
        const long* value = boost::any_cast<long>(&property.value);
        // The order of the tests matters: done_ is set only once the value matches, so an earlier
        // change to another value doesn't use up the single write.
        if (value && *value == when_ && !done_.exchange(true)) WriteLongBlob(key_, L"Blob", L"Gain", then_);
    }
    bool OnPropertyChanging(KORPropertySet*, const Property&) override { return false; }

private:
    HKEY key_;
    long when_;
    long then_;
    std::atomic<bool> done_{false};
};

// The blob turns to 3 while the load that brought 2 is still running. The watch must have
// registered for changes before it began to load; otherwise this write would wake nobody and Gain
// would stay at 2.
TEST_F(KORPropertySetRegistryTest, ChangeMadeDuringTheFirstLoadIsSeen) {
    set_.SetProperty(L"Gain", 1L);
    WriteLongBlob(key_, L"Blob", L"Gain", 2);
    WriteDuringReload writer(key_, 2, 3);
    set_.AddNotify(&writer);
    ASSERT_TRUE(registry_.Watch(true, L"Blob"));
    EXPECT_TRUE(WaitUntil([&] { return LongOf(set_, L"Gain") == 3; }));
    // The stop comes before the subscriber is detached, as the watch thread may be inside one of
    // its calls.
    registry_.Watch(false, nullptr);
    set_.RemoveNotify(&writer);
}

TEST_F(KORPropertySetRegistryTest, ChangeMadeDuringALaterReloadIsSeen) {
    set_.SetProperty(L"Gain", 1L);
    // The blob starts with the value the set already has, so the first load can't trigger the
    // writer. Only the later reload, which brings 2, does.
    WriteLongBlob(key_, L"Blob", L"Gain", 1);
    WriteDuringReload writer(key_, 2, 3);
    set_.AddNotify(&writer);
    ASSERT_TRUE(registry_.Watch(true, L"Blob"));
    WriteLongBlob(key_, L"Blob", L"Gain", 2);
    EXPECT_TRUE(WaitUntil([&] { return LongOf(set_, L"Gain") == 3; }));
    registry_.Watch(false, nullptr);
    set_.RemoveNotify(&writer);
}

// Sleeps inside every change it is told of before counting it, which keeps a
// reload on the watch thread going.
class SlowSubscriber : public IKORPropertySetNotify {
public:
    void OnPropertyChanged(KORPropertySet*, const Property&) override {
        // Sleeping before the count means that a count of 1 proves the notification ran to its
        // end, not merely that it began.
        Sleep(200);
        ++calls;
    }
    bool OnPropertyChanging(KORPropertySet*, const Property&) override { return false; }
    std::atomic<int> calls{0};
};

// A first load still running after Watch returned would merge what was
// stored before over a change the owner makes next, and the owner's save
// would then write the old value back.
TEST_F(KORPropertySetRegistryTest, WatchReturnsOnceItsFirstLoadIsMerged) {
    set_.SetProperty(L"Gain", 1L);
    WriteLongBlob(key_, L"Blob", L"Gain", 2);
    SlowSubscriber slow;
    set_.AddNotify(&slow);
    ASSERT_TRUE(registry_.Watch(true, L"Blob"));
    // Checked with no waiting: the slow notification of the first load must be over when Watch
    // returns.
    EXPECT_EQ(slow.calls, 1);
    EXPECT_EQ(LongOf(set_, L"Gain"), 2);

    set_.SetProperty(L"Gain", 5L);
    ASSERT_TRUE(registry_.SaveBinary(L"Blob"));
    // The save wakes the watch, whose reload finds the saved value.
    Sleep(300);
    // Had the first load still been on its way, the stored 2 would have overwritten the 5, both
    // here and in the blob.
    EXPECT_EQ(LongOf(set_, L"Gain"), 5);
    registry_.Watch(false, nullptr);
    set_.RemoveNotify(&slow);
}

TEST_F(KORPropertySetRegistryTest, WatchGoesOnAfterTheOwnerChangesOrDropsTheKey) {
    set_.SetProperty(L"Gain", 1L);
    // There is no blob yet, so the first load reads nothing; the watch must carry on all the same.
    ASSERT_TRUE(registry_.Watch(true, L"Blob"));
    EXPECT_FALSE(registry_.SetKey(nullptr));  // closes the object's key at once
    WriteLongBlob(key_, L"Blob", L"Gain", 8);
    // The load can only work if the watch thread uses a key handle of its own, independent of the
    // one SetKey has just closed.
    EXPECT_TRUE(WaitUntil([&] { return LongOf(set_, L"Gain") == 8; }));
}

// Counts the calls, remembers the calling thread and, on the first call, makes
// another change as a racing writer would.
class CountingListener : public IKORPropertySetRegistrySimpleNotify {
public:
    explicit CountingListener(HKEY key) : key_(key) {}
    void OnRegistryChanged(KORPropertySetRegistry* source) override {
        sources.push_back(source);
        // Stored before calls is raised, so a test that sees a call counted can rely on the thread
        // id being set.
        threadId.store(GetCurrentThreadId());
        // fetch_add returns the old count, so only the first call writes. The write goes to
        // another value name because the listener is told of changes to the key, not to one blob.
        if (calls.fetch_add(1) == 0) WriteLongBlob(key_, L"Other", L"Gain", 100);
    }
    std::atomic<int> calls{0};
    std::atomic<DWORD> threadId{0};
    std::vector<KORPropertySetRegistry*> sources;  // read after the watch stopped

private:
    HKEY key_;
};

TEST_F(KORPropertySetRegistryTest, ListenerIsCalledOnTheWatchThreadForEachChangeAndNothingIsLoaded) {
    set_.SetProperty(L"Gain", 1L);
    CountingListener listener(key_);
    ASSERT_TRUE(registry_.Watch(&listener));
    WriteLongBlob(key_, L"Blob", L"Gain", 2);
    // The change made inside the first call wakes a second one.
    ASSERT_TRUE(WaitUntil([&] { return listener.calls.load() >= 2; }));
    EXPECT_NE(listener.threadId.load(), GetCurrentThreadId());
    // The blob holds 2 by now, but a watch with a listener reports the change without loading it.
    EXPECT_EQ(LongOf(set_, L"Gain"), 1);
    // A null listener stops the watch. Only then is the plain vector of sources read, as the watch
    // thread no longer adds to it.
    EXPECT_TRUE(registry_.Watch(nullptr));
    ASSERT_FALSE(listener.sources.empty());
    for (KORPropertySetRegistry* source : listener.sources) EXPECT_EQ(source, &registry_);
}

TEST_F(KORPropertySetRegistryTest, StopEndsTheWatchThreadByItselfNotByTermination) {
    CountingListener listener(key_);
    ASSERT_TRUE(registry_.Watch(&listener));
    WriteLongBlob(key_, L"Blob", L"Gain", 2);
    ASSERT_TRUE(WaitUntil([&] { return listener.calls.load() >= 1; }));
    // Opened while the thread still runs; after it has ended, its id may no longer lead to it.
    ScopedHandle thread(OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, listener.threadId.load()));
    ASSERT_TRUE(thread);

    EXPECT_TRUE(registry_.Watch(false, nullptr));
    // A wait of zero succeeds only if the thread has already ended, so the stop must have waited
    // for it.
    ASSERT_EQ(WaitForSingleObject(thread.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &exitCode));
    EXPECT_EQ(exitCode, 1u);  // Run returned true; a terminated thread exits with -1
}

TEST_F(KORPropertySetRegistryTest, FailedWaitLeavesTheWatchLoopWithFalse) {
    CountingListener listener(key_);
    ASSERT_TRUE(registry_.Watch(&listener));
    // Run the thread body on this thread with a stop event that is no handle
    // at all: the wait fails at once, and the body must return instead of
    // spinning. (A C-style cast reaches the privately inherited worker.)
    const HANDLE noHandle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFFFFF0));
    auto* worker = (IKORThreadBasicWorker*)&registry_;
    // False sets a failed wait apart from a regular stop, for which the body returns true.
    EXPECT_FALSE(worker->Run(nullptr, noHandle));
}

}  // namespace
