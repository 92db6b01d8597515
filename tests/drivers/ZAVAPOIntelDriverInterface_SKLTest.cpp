// The Skylake client's helpers and its behaviour without any device service.
#include "drivers/ZAVAPOIntelDriverInterface_SKL.h"

#include "tests/support/ScopedMta.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

TEST(SkylakeHelpersTest, FormatGuidPadsEveryFieldAndLeavesTheBraceOpen) {
    const GUID guid = {0x0000000a, 0x000b, 0x00c0, {0x00, 0x01, 0x0d, 0x00, 0x00, 0x00, 0x0e, 0xf0}};
    EXPECT_EQ(ZAVAPOIntelDriverInterface_SKL::FormatGuid(guid), "{0000000a-000b-00c0-00010d0000000ef0");
    const GUID high = {0xe1284052, 0x8664, 0x4fe4, {0xa3, 0x53, 0x38, 0x78, 0xf7, 0x27, 0x04, 0xc3}};
    EXPECT_EQ(ZAVAPOIntelDriverInterface_SKL::FormatGuid(high), "{e1284052-8664-4fe4-a3533878f72704c3");
}

TEST(SkylakeHelpersTest, WideToNarrowAllocConvertsAtMost1024Characters) {
    auto empty = ZAVAPOIntelDriverInterface_SKL::WideToNarrowAlloc(L"");
    ASSERT_TRUE(empty);
    EXPECT_STREQ(empty.get(), "");

    std::wstring wide;
    for (int i = 0; i < 1500; ++i) wide += static_cast<wchar_t>(L'a' + i % 26);
    auto narrow = ZAVAPOIntelDriverInterface_SKL::WideToNarrowAlloc(wide.c_str());
    ASSERT_TRUE(narrow);
    ASSERT_EQ(std::strlen(narrow.get()), 1024u);
    EXPECT_EQ(std::string(narrow.get()), std::string(wide.begin(), wide.begin() + 1024));
}

TEST(SkylakeHelpersTest, DumpBufferWritesLowerCaseHexBetweenBrackets) {
    TraceCapture trace;
    const uint8_t bytes[] = {0x0a, 0xff};
    ZAVAPOIntelDriverInterface_SKL::DumpBuffer(bytes, 2);
    ZAVAPOIntelDriverInterface_SKL::DumpBuffer(bytes, 0);
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("ZAVAPOIntelDriverInterface_SKL(") , std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("| ZAVAPOIntelDriverInterface_SKL::DumpBuffer | \n(2 bytes): [0aff]\n"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("| \n(0 bytes): []\n"), std::string::npos) << lines[1];
}

// In the test prefix the system's device enumerator cannot be created (sound
// drivers off): the discovery ends with that error, and a client without a
// control fails every request.
TEST(SkylakeHelpersTest, WithoutDeviceServiceEveryTestIsFalse) {
    ScopedMta mta;
    ASSERT_TRUE(mta.Ok());
    TraceCapture trace;
    HRESULT result = S_OK;
    ZAVAPOIntelDriverInterface_SKL client(&result);
    EXPECT_EQ(result, REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(trace.Lines().empty()) << Joined(trace.Lines());

    EXPECT_FALSE(client.HasSpeakerProtection());
    EXPECT_FALSE(client.HasEqualizer());
    EXPECT_FALSE(client.HasBassBoost());
    EXPECT_FALSE(client.HasVirtualSurround());
    EXPECT_FALSE(client.HasLoudnessEqualizer());
    EXPECT_FALSE(client.HasSpeakerProtectionEx());
    EXPECT_EQ(trace.Count("| ZAVAPOIntelDriverInterface_SKL::GetParameter | "
                          "Error: SKL driver handle is null. Is SST active? Status=0x80004005\n"),
              6u)
        << Joined(trace.Lines());
    EXPECT_EQ(trace.Lines().size(), 6u) << "no dump without a control";

    HRESULT status = S_OK;
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_FALSE(client.GetParameter(&status, 0x10014405, buffer, sizeof(buffer)));
    EXPECT_EQ(status, E_FAIL);
    EXPECT_EQ(buffer[0], 1) << "nothing is written";
}

}  // namespace
