// The process object's slot order, checked by calling the stand-in library's
// process through raw vtable slots as thiscall functions, independently of
// the TechProcess declaration both sides share: a slot moved in that
// declaration would move in both and go unnoticed otherwise.

#include "engine/KORTechInterface.h"

#include "tests/support/QvTechFiles.h"
#include "platform/ScopedHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// On 32-bit x86, thiscall passes the first argument in ecx and the rest on the stack, which the
// called function clears.
#define KOR_THISCALL __attribute__((thiscall))

// The leading void* of each type stands for the object itself. The remaining parameters must match
// the real method, because the callee removes them from the stack and a wrong list would unbalance
// it.
typedef uint32_t(KOR_THISCALL* GetBlockLengthSlot)(void*);
typedef int32_t(KOR_THISCALL* GetControlsSlot)(void*, TechControlInfo**);
typedef bool(KOR_THISCALL* SetIntSlot)(void*, const char*, int32_t);
typedef bool(KOR_THISCALL* SetTextSlot)(void*, const char*, const char*);
typedef bool(KOR_THISCALL* GetIntSlot)(void*, const char*, int32_t*);
typedef bool(KOR_THISCALL* GetTextSlot)(void*, const char*, const char**);
typedef bool(KOR_THISCALL* CopyStateFromSlot)(void*, void*);
typedef bool(KOR_THISCALL* InitSlot)(void*, uint32_t, uint32_t);
typedef bool(KOR_THISCALL* ProcessSlot)(void*, TechChannelBuffer*, TechChannelBuffer*, uint32_t, SidechainHook*);

// Reads the vtable pointer at the start of the object and takes the entry at a zero-based index.
// Nothing checks that Fn fits the slot, so index and type have to be changed together.
template <typename Fn>
Fn Slot(void* object, int index) {
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(table[index]);
}

class KORTechInterfaceTest : public testing::Test {
protected:
    void SetUp() override {
        // The fatal check ends SetUp here if the library did not load, before its module is used
        // for the lookups.
        ASSERT_TRUE(m_knobs.IsLoaded());
        m_create = GetModuleExport<TechCreateProcessFn>(m_knobs.Module(), kTechCreateProcessExport);
        m_destroy = GetModuleExport<TechDestroyProcessFn>(m_knobs.Module(), kTechDestroyProcessExport);
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_destroy, nullptr);
        m_knobs.Reset();
    }

    // The caller must give the process back through m_destroy. The checks here do not stop the
    // test, so callers test the pointer again before using it.
    void* Create(const char* id) {
        void* process = nullptr;
        EXPECT_TRUE(m_create(id, &process));
        EXPECT_NE(process, nullptr);
        return process;
    }

    QvTechKnobs m_knobs;
    TechCreateProcessFn m_create = nullptr;
    TechDestroyProcessFn m_destroy = nullptr;
};

}  // namespace

TEST_F(KORTechInterfaceTest, TheExportsAreUndecorated) {
    // By default a 32-bit stdcall export carries a suffix with its argument bytes, here 8 for two
    // pointers. Neither decorated form may exist beside the plain name.
    EXPECT_EQ(GetProcAddress(m_knobs.Module(), "KORTechCreateProcess@8"), nullptr);
    EXPECT_EQ(GetProcAddress(m_knobs.Module(), "_KORTechCreateProcess@8"), nullptr);
}

TEST_F(KORTechInterfaceTest, EachSlotReachesItsOperation) {
    void* gain = Create("KOR Gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_TRUE(Slot<InitSlot>(gain, 15)(gain, 2, 48000));
    // The counter is what identifies the operation: a neighbouring slot with a similar signature
    // could also return true, but would raise a different count.
    EXPECT_EQ(m_knobs.Query("calls.Init"), 1);
    EXPECT_EQ(Slot<GetBlockLengthSlot>(gain, 4)(gain), 0u);
    EXPECT_EQ(m_knobs.Query("calls.GetBlockLength"), 1);

    TechControlInfo* records = nullptr;
    // The return value is the number of records, and the array itself comes back through the
    // pointer.
    EXPECT_EQ(Slot<GetControlsSlot>(gain, 7)(gain, &records), 3);
    ASSERT_NE(records, nullptr);
    EXPECT_STREQ(records[0].name, "Gain");
    EXPECT_EQ(records[0].type, 2);

    EXPECT_TRUE(Slot<SetIntSlot>(gain, 8)(gain, "Gain", 50));
    EXPECT_EQ(m_knobs.Query("calls.SetInt"), 1);
    EXPECT_TRUE(Slot<SetTextSlot>(gain, 9)(gain, "Polarity", "Inverted"));
    EXPECT_EQ(m_knobs.Query("calls.SetText"), 1);
    int32_t value = 0;
    EXPECT_TRUE(Slot<GetIntSlot>(gain, 10)(gain, "Gain", &value));
    EXPECT_EQ(value, 50);
    EXPECT_EQ(m_knobs.Query("calls.GetInt"), 1);
    const char* text = nullptr;
    EXPECT_TRUE(Slot<GetTextSlot>(gain, 11)(gain, "Polarity", &text));
    EXPECT_STREQ(text, "Inverted");
    EXPECT_EQ(m_knobs.Query("calls.GetText"), 1);

    void* other = Create("KOR Gain");
    EXPECT_TRUE(Slot<CopyStateFromSlot>(other, 14)(other, gain));
    EXPECT_EQ(m_knobs.Query("calls.CopyStateFrom"), 1);
    // A gain keeps nothing across periods: its own control values stay.
    EXPECT_TRUE(Slot<GetIntSlot>(other, 10)(other, "Gain", &value));
    // The variable still held 50 from the earlier read, so 100 must have come from the second
    // process, untouched by the first one's setting.
    EXPECT_EQ(value, 100);

    float left[2] = {1.0f, 2.0f};
    float right[2] = {-4.0f, 8.0f};
    // The channels form a linked list, so the last node is built first for the other to point to
    // it.
    TechChannelBuffer second = {right, 1, nullptr};
    TechChannelBuffer first = {left, 0, &second};
    // The same list serves as input and output, so the results replace the samples: 2 x 0.5 x -1 =
    // -1, and -4 becomes 2.
    Slot<ProcessSlot>(gain, 16)(gain, &first, &first, 2, nullptr);
    EXPECT_EQ(m_knobs.Query("calls.Process"), 1);
    EXPECT_EQ(m_knobs.Query("last.nodes"), 2);
    // 50 % and inverted.
    EXPECT_EQ(left[0], -0.5f);
    EXPECT_EQ(left[1], -1.0f);
    EXPECT_EQ(right[0], 2.0f);
    EXPECT_EQ(right[1], -4.0f);

    m_destroy(other);
    m_destroy(gain);
}

TEST_F(KORTechInterfaceTest, FixedBlockProcessesAnswerTheirBlock) {
    struct Case {
        const char* id;
        uint32_t rate;
        uint32_t block;
    };
    // Block64 keeps 64 at both rates. The others answer a hundredth of the rate, which is 10 ms:
    // 44100 gives 441 and 32000 gives 320.
    const Case cases[] = {{"KOR Block64", 48000, 64},    {"KOR Block64", 16000, 64}, {"KOR BlockRate", 48000, 480},
                          {"KOR BlockRate", 44100, 441}, {"KOR AEC/NR", 16000, 160}, {"KOR Vesta+", 32000, 320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " at " << c.rate);
        void* process = Create(c.id);
        ASSERT_NE(process, nullptr);
        // Init has to come first, since the rate it receives determines the block length for most
        // of these processes.
        EXPECT_TRUE(Slot<InitSlot>(process, 15)(process, 2, c.rate));
        EXPECT_EQ(Slot<GetBlockLengthSlot>(process, 4)(process), c.block);
        m_destroy(process);
    }
    EXPECT_EQ(m_knobs.Query("live"), 0);
}

TEST_F(KORTechInterfaceTest, AProcessRefusesBlocksBeforeItsFirstInit) {
    const char* const ids[] = {"KOR Gain", "KOR AEC/NR", "KOR Vesta+"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        // Clearing the counters for each process keeps the expected error count at 1 instead of
        // letting it grow through the loop.
        m_knobs.Reset();
        void* process = Create(id);
        ASSERT_NE(process, nullptr);
        float samples[160];
        std::fill(samples, samples + 160, 0.5f);
        TechChannelBuffer node = {samples, 0, nullptr};
        Slot<ProcessSlot>(process, 16)(process, &node, &node, 160, nullptr);
        EXPECT_EQ(m_knobs.Query("blockErrors"), 1);
        // The block was passed for processing in place, so a refusal has to leave it as it was,
        // checked at its first and last sample.
        EXPECT_EQ(samples[0], 0.5f);
        EXPECT_EQ(samples[159], 0.5f);
        m_destroy(process);
    }
}
