/*
 * Checks that a chain passes one block through its processes in the order they were added, and how
 * it combines their Init answers and latencies. Each test builds logging processes on its stack,
 * adds their addresses to a chain and then calls the chain alone. The processes of a test write to
 * one shared log and also change sample 0, so order shows up both in the list of calls and in the
 * audio.
 */
#include "engine/KORAudioProcessChain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/KORAudioDataFloat.h"

namespace {

// Records its calls in a shared log and adds its own mark to sample 0.
class LoggingProcess : public IKORAudioProcess<float> {
public:
    // The log is held by reference, so it must be declared before the processes that write to it
    // and outlive them.
    LoggingProcess(std::string name, std::vector<std::string>& log, uint32_t latency = 0, bool initResult = true)
        : name_(std::move(name)), log_(log), latency_(latency), initResult_(initResult) {}

    bool Init(uint32_t channels, uint32_t sampleRate) override {
        // The entry is written before the answer is returned, so a process that refuses Init still
        // shows that it was reached.
        log_.push_back(name_ + ".Init(" + std::to_string(channels) + "," + std::to_string(sampleRate) + ")");
        return initResult_;
    }
    void SetBypass(bool bypass) override { bypass_ = bypass; }
    bool GetBypass() const override { return bypass_; }
    uint32_t GetLatency() const override { return latency_; }
    void Process(IKORAudioData<float>& block) override {
        log_.push_back(name_ + ".Process");
        float* samples = block.GetBuffer(true, false);
        if (samples != nullptr) {
            // Multiplying before adding makes the result depend on order: from 1, latencies 1 then
            // 2 give 11 and then 112, while 2 then 1 would give 121.
            samples[0] = samples[0] * 10.0f + static_cast<float>(latency_);
        }
        block.ReleaseBuffer();
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
    uint32_t latency_;
    bool initResult_;
    bool bypass_ = false;
};

// Copies the value out before the buffer is released. The block needs at least one frame and one
// channel, since the pointer is read without a check.
float FirstSample(KORAudioDataFloat& block) {
    const float value = block.GetBuffer(false, false)[0];
    block.ReleaseBuffer();
    return value;
}

KORAudioDataFloat OneSample(float value) {
    KORAudioDataFloat block;
    block.Assign(&value, 1, 1, false, 48000);
    return block;
}

TEST(KORAudioProcessChainTest, EmptyChainDoesNothing) {
    KORAudioProcessChain<float> chain;
    EXPECT_EQ(chain.GetCount(), 0u);
    EXPECT_FALSE(chain.GetBypass());
    EXPECT_TRUE(chain.Init(2, 48000));
    EXPECT_EQ(chain.GetLatency(), 0u);
    KORAudioDataFloat block = OneSample(3.0f);
    chain.Process(block);
    EXPECT_EQ(FirstSample(block), 3.0f);
}

TEST(KORAudioProcessChainTest, InitReachesEveryProcessAndAndsTheAnswers) {
    std::vector<std::string> log;
    // The refusing process sits in the middle, so the log entry of c proves that a false answer
    // does not cut the round short.
    LoggingProcess a("a", log), b("b", log, 0, false), c("c", log);
    KORAudioProcessChain<float> chain;
    chain.Add(&a);
    chain.Add(&b);
    chain.Add(&c);
    EXPECT_FALSE(chain.Init(6, 44100));
    EXPECT_EQ(log, (std::vector<std::string>{"a.Init(6,44100)", "b.Init(6,44100)", "c.Init(6,44100)"}));

    // The same a and c without b give true, which pins the earlier false on b alone.
    KORAudioProcessChain<float> good;
    good.Add(&a);
    good.Add(&c);
    EXPECT_TRUE(good.Init(2, 48000));
}

TEST(KORAudioProcessChainTest, ProcessRunsInListOrderUnlessBypassed) {
    std::vector<std::string> log;
    LoggingProcess a("a", log, 1), b("b", log, 2);
    b.SetBypass(true);  // the chain does not read its processes' flags
    KORAudioProcessChain<float> chain;
    chain.Add(&a);
    chain.Add(&b);
    KORAudioDataFloat block = OneSample(1.0f);
    chain.Process(block);
    EXPECT_EQ(log, (std::vector<std::string>{"a.Process", "b.Process"}));
    EXPECT_EQ(FirstSample(block), (1.0f * 10 + 1) * 10 + 2);

    // The log is emptied first, so any entry found afterwards could only come from the bypassed
    // call.
    log.clear();
    chain.SetBypass(true);
    EXPECT_TRUE(chain.GetBypass());
    KORAudioDataFloat untouched = OneSample(1.0f);
    chain.Process(untouched);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(FirstSample(untouched), 1.0f);
    EXPECT_EQ(chain.GetLatency(), 3u);  // bypassed, still the sum
}

TEST(KORAudioProcessChainTest, RemoveTakesTheFirstOccurrenceOnly) {
    std::vector<std::string> log;
    // Latencies 1, 20 and 300 make each sum tell which processes are in the list. With a added
    // twice the total is 1 + 20 + 1 = 22.
    LoggingProcess a("a", log, 1), b("b", log, 20), absent("x", log, 300);
    KORAudioProcessChain<float> chain;
    chain.Add(&a);
    chain.Add(&b);
    chain.Add(&a);
    // A null process is dropped on Add, so the count stays at 3 and later passes over the list
    // never meet it.
    chain.Add(nullptr);
    EXPECT_EQ(chain.GetCount(), 3u);
    EXPECT_EQ(chain.GetLatency(), 22u);

    chain.Remove(&absent);
    EXPECT_EQ(chain.GetCount(), 3u);
    chain.Remove(&a);
    EXPECT_EQ(chain.GetCount(), 2u);
    KORAudioDataFloat block = OneSample(0.0f);
    chain.Process(block);
    // Either a could have gone by the count alone; b running before a shows that the front one was
    // removed.
    EXPECT_EQ(log, (std::vector<std::string>{"b.Process", "a.Process"}));

    // Emptying the list deletes nothing: the processes live on this stack.
    chain.RemoveAll();
    EXPECT_EQ(chain.GetCount(), 0u);
    EXPECT_EQ(chain.GetLatency(), 0u);
    // The emptied chain can be filled again, and b is still alive to be added.
    chain.Add(&b);
    EXPECT_EQ(chain.GetLatency(), 20u);
}

// A chain is itself a process and nests.
TEST(KORAudioProcessChainTest, ChainsNest) {
    std::vector<std::string> log;
    LoggingProcess a("a", log, 1), b("b", log, 2);
    KORAudioProcessChain<float> inner;
    inner.Add(&b);
    KORAudioProcessChain<float> outer;
    outer.Add(&a);
    outer.Add(&inner);
    // The inner chain reports its own sum, 2, and the outer one adds it to the 1 of a.
    EXPECT_EQ(outer.GetLatency(), 3u);
    EXPECT_TRUE(outer.Init(1, 16000));
    KORAudioDataFloat block = OneSample(0.0f);
    outer.Process(block);
    EXPECT_EQ(log, (std::vector<std::string>{"a.Init(1,16000)", "b.Init(1,16000)", "a.Process", "b.Process"}));
}

}  // namespace
