#include "settings/KORPropertySetThreadsafe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

static_assert(!std::is_copy_constructible_v<KORPropertySetThreadsafe>);
static_assert(!std::is_copy_assignable_v<KORPropertySetThreadsafe>);

// Reads the changed property back and stores a mirror of it from inside the
// notification: both calls re-enter the set on the notifying thread, with its
// lock held. Runs under the set's lock, so its own fields need no lock.
class ReentrantSubscriber : public IKORPropertySetNotify {
public:
    void OnPropertyChanged(KORPropertySet* set, const Property& property) override {
        ++notified[property.name];
        if (property.name.rfind(L"Mirror.", 0) == 0) {
            return;
        }
        boost::any readBack;
        if (!set->GetProperty(property.name.c_str(), readBack) || !AnyValuesEqual(readBack, property.value)) {
            ++readBackMismatches;
        }
        set->SetProperty((L"Mirror." + property.name).c_str(), property.value);
    }
    bool OnPropertyChanging(KORPropertySet*, const Property&) override { return false; }

    std::map<std::wstring, int> notified;
    int readBackMismatches = 0;
};

TEST(KORPropertySetThreadsafeTest, SubscriberCallsBackIntoTheSet) {
    KORPropertySetThreadsafe set;
    ReentrantSubscriber subscriber;
    set.AddNotify(&subscriber);

    set.SetProperty(L"Gain", boost::any(1));
    set.SetProperty(L"Gain", boost::any(2));

    EXPECT_EQ(subscriber.readBackMismatches, 0);
    EXPECT_EQ(subscriber.notified[L"Gain"], 2);
    EXPECT_EQ(subscriber.notified[L"Mirror.Gain"], 2);
    int mirror = 0;
    ASSERT_TRUE(set.GetProperty(L"Mirror.Gain", mirror));
    EXPECT_EQ(mirror, 2);
}

// Several writers with distinct names, readers copying the whole set, and a
// re-entrant subscriber: every property lands once and is notified once.
TEST(KORPropertySetThreadsafeTest, ConcurrentWritersAndReaders) {
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 150;
    KORPropertySetThreadsafe set;
    ReentrantSubscriber subscriber;
    set.AddNotify(&subscriber);

    std::atomic<bool> writing{true};
    std::atomic<int> badSnapshots{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&set, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                set.SetProperty((L"W" + std::to_wstring(w) + L"." + std::to_wstring(i)).c_str(),
                                boost::any(w * 1000 + i));
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (writing.load()) {
                std::vector<Property> list;
                set.GetAllProperties(list);
                std::vector<unsigned char> records;
                if (!set.GetAllPropertiesBinary(records)) ++badSnapshots;
                // Every original is followed by its mirror inside the same
                // locked store, so a snapshot never holds a mirror alone.
                int originals = 0, mirrors = 0;
                for (const Property& p : list) (p.name.rfind(L"Mirror.", 0) == 0 ? mirrors : originals)++;
                if (mirrors != originals) ++badSnapshots;
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) threads[w].join();
    writing = false;
    for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

    EXPECT_EQ(badSnapshots.load(), 0);
    EXPECT_EQ(subscriber.readBackMismatches, 0);
    std::vector<Property> list;
    set.GetAllProperties(list);
    EXPECT_EQ(list.size(), 2u * kWriters * kPerWriter);
    EXPECT_EQ(subscriber.notified.size(), 2u * kWriters * kPerWriter);
    for (const auto& [name, count] : subscriber.notified) {
        EXPECT_EQ(count, 1) << std::string(name.begin(), name.end());
    }
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kPerWriter; i += 37) {
            int value = 0;
            ASSERT_TRUE(set.GetProperty(L"W" + std::to_wstring(w) + L"." + std::to_wstring(i), value));
            EXPECT_EQ(value, w * 1000 + i);
        }
    }
}

// A reload is a clear followed by a strict load: a reader sees the old list,
// the empty list or the new one, never a part.
TEST(KORPropertySetThreadsafeTest, ReaderSeesWholeListsDuringReloads) {
    constexpr size_t kCount = 40;
    KORPropertySet source;
    for (size_t i = 0; i < kCount; ++i) source.SetProperty((L"P" + std::to_wstring(i)).c_str(), boost::any(int(i)));
    std::vector<unsigned char> records;
    ASSERT_TRUE(source.GetAllPropertiesBinary(records));

    KORPropertySetThreadsafe set;
    ASSERT_TRUE(set.SetAllPropertiesBinary(records));
    std::atomic<bool> reloading{true};
    std::atomic<bool> readerStarted{false};
    std::thread reloader([&] {
        // Starts once the reader runs, so the two always overlap however the
        // threads are scheduled.
        while (!readerStarted.load()) std::this_thread::yield();
        for (int n = 0; n < 300; ++n) {
            set.ClearAllProperties();
            (void)set.SetAllPropertiesBinary(records);
        }
        reloading = false;
    });
    int partial = 0, empty = 0, whole = 0;
    do {
        std::vector<Property> list;
        set.GetAllProperties(list);
        readerStarted = true;
        if (list.empty()) {
            ++empty;
        } else if (list.size() == kCount && list.back().name == L"P39") {
            ++whole;
        } else {
            ++partial;
        }
    } while (reloading.load());
    reloader.join();
    EXPECT_EQ(partial, 0);
    EXPECT_GT(empty + whole, 0);
}

// A set whose reads as the source of a merge meet at a barrier: each merge
// waits there until the other merge has reached its read too. A merge that
// held its own lock while reading the other set would then deadlock every
// time, not only when the threads happen to interleave so.
class MeetingSet : public KORPropertySetThreadsafe {
public:
    explicit MeetingSet(std::atomic<int>& arrived) : arrived_(arrived) {}
    void GetAllProperties(std::vector<Property>& out) const override {
        if (armed) {
            ++arrived_;
            const DWORD start = GetTickCount();
            while (arrived_.load() < 2 && GetTickCount() - start < 5000) Sleep(1);
        }
        KORPropertySetThreadsafe::GetAllProperties(out);
    }
    bool armed = false;

private:
    std::atomic<int>& arrived_;
};

// Two sets merging each other on two threads at once: a merge never holds
// both locks, so neither thread can wait for the other.
TEST(KORPropertySetThreadsafeTest, CrossMergesDoNotDeadlock) {
    std::atomic<int> arrived{0};
    MeetingSet a(arrived);
    MeetingSet b(arrived);
    for (int i = 0; i < 20; ++i) {
        a.SetProperty((L"A" + std::to_wstring(i)).c_str(), boost::any(i));
        b.SetProperty((L"B" + std::to_wstring(i)).c_str(), boost::any(i));
    }
    a.armed = true;
    b.armed = true;
    std::thread one([&] { a.MergeProperties(b, true, true); });
    std::thread two([&] { b.MergeProperties(a, true, true); });
    one.join();
    two.join();
    EXPECT_EQ(arrived.load(), 2) << "both merges read at the same time";
    a.armed = false;
    b.armed = false;
    std::vector<Property> la, lb;
    a.GetAllProperties(la);
    b.GetAllProperties(lb);
    EXPECT_EQ(la.size(), 40u);
    EXPECT_EQ(lb.size(), 40u);
}

TEST(KORPropertySetThreadsafeTest, MergeFromOtherSetUsesItsCopy) {
    KORPropertySetThreadsafe set;
    KORPropertySetThreadsafe other;
    set.SetProperty(L"Present", boost::any(1));
    other.SetProperty(L"present", boost::any(2));
    other.SetProperty(L"Absent", boost::any(3));

    set.MergeProperties(other, true, false);
    int value = 0;
    ASSERT_TRUE(set.GetProperty(L"Present", value));
    EXPECT_EQ(value, 2);
    boost::any absent;
    EXPECT_FALSE(set.GetProperty(L"Absent", absent));

    // The installation from another set goes through its locked reader.
    set.SetAllProperties(other, false);
    std::vector<Property> list;
    set.GetAllProperties(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, L"present");
}

TEST(KORPropertySetThreadsafeTest, ModifiedFlagCrossesThreadsWithoutTheLock) {
    KORPropertySetThreadsafe set;
    EXPECT_FALSE(set.IsModified());
    std::thread setter([&] { set.SetModified(true); });
    setter.join();
    EXPECT_TRUE(set.IsModified());

    // While another thread holds the set's lock inside a notification, the
    // flag can still be read and written.
    class Blocking : public IKORPropertySetNotify {
    public:
        void OnPropertyChanged(KORPropertySet*, const Property&) override {
            SetEvent(entered);
            WaitForSingleObject(release, 10000);
        }
        bool OnPropertyChanging(KORPropertySet*, const Property&) override { return false; }
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    } blocking;
    set.AddNotify(&blocking);
    std::thread holder([&] { set.SetProperty(L"X", boost::any(1)); });
    ASSERT_EQ(WaitForSingleObject(blocking.entered, 10000), WAIT_OBJECT_0);
    set.SetModified(false);
    EXPECT_FALSE(set.IsModified());
    SetEvent(blocking.release);
    holder.join();
    CloseHandle(blocking.entered);
    CloseHandle(blocking.release);
}

}  // namespace
