/*
 * Checks that the Core Audio class, interface and property key identifiers the program links
 * against equal the values written out here. A table pairs each linked GUID with its expected
 * value and one loop compares them. The numeric ids of the two property keys are compared
 * afterwards, because a table row holds nothing but a GUID.
 */
#include <windows.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

namespace {

// The ids the platform library defines link and hold the published values.
TEST(MMDeviceIdsTest, DefinedIdsHoldThePublishedValues) {
    // Both property keys have this format id and differ in their pid alone, so the loop cannot
    // tell them apart.
    const GUID endpointKeys = {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}};
    struct Case {
        const char* name;
        // Binding a reference uses the object itself, so the linker has to find a definition for
        // it.
        const GUID& defined;
        GUID expected;
    } cases[] = {
        {"CLSID_MMDeviceEnumerator",
         CLSID_MMDeviceEnumerator,
         {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}}},
        {"IID_IMMDeviceEnumerator",
         IID_IMMDeviceEnumerator,
         {0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}}},
        {"IID_IMMDeviceCollection",
         IID_IMMDeviceCollection,
         {0x0bd7a1be, 0x7a1a, 0x44db, {0x83, 0x97, 0xcc, 0x53, 0x92, 0x38, 0x7b, 0x5e}}},
        {"IID_IMMDevice",
         IID_IMMDevice,
         {0xd666063f, 0x1587, 0x4e43, {0x81, 0xf1, 0xb9, 0x48, 0xe8, 0x07, 0x36, 0x3f}}},
        {"IID_IMMEndpoint",
         IID_IMMEndpoint,
         {0x1be09788, 0x6894, 0x4089, {0x85, 0x86, 0x9a, 0x2a, 0x6c, 0x26, 0x5a, 0xc5}}},
        {"IID_IMMNotificationClient",
         IID_IMMNotificationClient,
         {0x7991eec9, 0x7e89, 0x4d85, {0x83, 0x90, 0x6c, 0x70, 0x3c, 0xec, 0x60, 0xc0}}},
        {"PKEY_AudioEndpoint_GUID", PKEY_AudioEndpoint_GUID.fmtid, endpointKeys},
        {"PKEY_AudioEndpoint_Disable_SysFx", PKEY_AudioEndpoint_Disable_SysFx.fmtid, endpointKeys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.defined);
    }
    EXPECT_EQ(4u, PKEY_AudioEndpoint_GUID.pid);
    EXPECT_EQ(5u, PKEY_AudioEndpoint_Disable_SysFx.pid);
}

}  // namespace
