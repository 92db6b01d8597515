/*
 * Checks that the audio engine declarations keep the binary layout a separately built peer relies
 * on: structure sizes and offsets, interface and effect ids, result codes, flag values and vtable
 * slots. The tests share no state. Each one builds a local table of actual and expected values and
 * walks it in a loop of non-fatal checks, so one run lists all the entries that are off. The
 * expected offsets and the slot arithmetic assume 4-byte pointers, so the tests belong to a 32-bit
 * build.
 */
#include "platform/AudioEngineApo.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// StringFromGUID2 writes 38 characters, braces and dashes included, plus a terminator, so 39 of
// the 40 places are used. It prints hex digits in upper case, and the expected texts must be
// written that way too. If the call failed, the zeroed buffer would give an empty string and the
// comparison would fail.
std::wstring Text(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

TEST(AudioEngineApoTest, StructureSizesAndOffsets) {
    // The numbers follow from 4-byte pointers and 2-byte wchar_t. APO_CONNECTION_DESCRIPTOR is
    // five 4-byte fields, 20 bytes in total; 8-byte pointers would move everything after pBuffer.
    // In APO_REG_PROPERTIES the two strings take 532 - 20 = 512 and 1044 - 532 = 512 bytes, which
    // is 256 characters each. The interface list starts at 1076 and the structure ends at 1092, so
    // it has room for exactly one 16-byte id.
    const struct {
        const char* what;
        // The value comes from sizeof or offsetof, so the compiler under test supplies it, with
        // its packing and alignment rules.
        size_t actual;
        size_t expected;
    } cases[] = {
        {"UNCOMPRESSEDAUDIOFORMAT", sizeof(UNCOMPRESSEDAUDIOFORMAT), 36},
        {"UNCOMPRESSEDAUDIOFORMAT.dwSamplesPerFrame", offsetof(UNCOMPRESSEDAUDIOFORMAT, dwSamplesPerFrame), 16},
        {"UNCOMPRESSEDAUDIOFORMAT.dwBytesPerSampleContainer",
         offsetof(UNCOMPRESSEDAUDIOFORMAT, dwBytesPerSampleContainer), 20},
        {"UNCOMPRESSEDAUDIOFORMAT.dwValidBitsPerSample", offsetof(UNCOMPRESSEDAUDIOFORMAT, dwValidBitsPerSample), 24},
        {"UNCOMPRESSEDAUDIOFORMAT.fFramesPerSecond", offsetof(UNCOMPRESSEDAUDIOFORMAT, fFramesPerSecond), 28},
        {"UNCOMPRESSEDAUDIOFORMAT.dwChannelMask", offsetof(UNCOMPRESSEDAUDIOFORMAT, dwChannelMask), 32},
        {"APO_CONNECTION_DESCRIPTOR", sizeof(APO_CONNECTION_DESCRIPTOR), 20},
        {"APO_CONNECTION_DESCRIPTOR.pBuffer", offsetof(APO_CONNECTION_DESCRIPTOR, pBuffer), 4},
        {"APO_CONNECTION_DESCRIPTOR.u32MaxFrameCount", offsetof(APO_CONNECTION_DESCRIPTOR, u32MaxFrameCount), 8},
        {"APO_CONNECTION_DESCRIPTOR.pFormat", offsetof(APO_CONNECTION_DESCRIPTOR, pFormat), 12},
        {"APO_CONNECTION_DESCRIPTOR.u32Signature", offsetof(APO_CONNECTION_DESCRIPTOR, u32Signature), 16},
        {"APO_CONNECTION_PROPERTY", sizeof(APO_CONNECTION_PROPERTY), 16},
        {"APOInitBaseStruct", sizeof(APOInitBaseStruct), 20},
        {"APOInitBaseStruct.clsid", offsetof(APOInitBaseStruct, clsid), 4},
        {"APOInitSystemEffects", sizeof(APOInitSystemEffects), 36},
        {"APOInitSystemEffects.pAPOEndpointProperties", offsetof(APOInitSystemEffects, pAPOEndpointProperties), 20},
        {"APOInitSystemEffects.pAPOSystemEffectsProperties",
         offsetof(APOInitSystemEffects, pAPOSystemEffectsProperties), 24},
        {"APOInitSystemEffects.pReserved", offsetof(APOInitSystemEffects, pReserved), 28},
        {"APOInitSystemEffects.pDeviceCollection", offsetof(APOInitSystemEffects, pDeviceCollection), 32},
        {"APOInitSystemEffects2", sizeof(APOInitSystemEffects2), 64},
        {"APOInitSystemEffects2.pDeviceCollection", offsetof(APOInitSystemEffects2, pDeviceCollection), 32},
        {"APOInitSystemEffects2.nSoftwareIoDeviceInCollection",
         offsetof(APOInitSystemEffects2, nSoftwareIoDeviceInCollection), 36},
        {"APOInitSystemEffects2.nSoftwareIoConnectorIndex", offsetof(APOInitSystemEffects2, nSoftwareIoConnectorIndex),
         40},
        {"APOInitSystemEffects2.AudioProcessingMode", offsetof(APOInitSystemEffects2, AudioProcessingMode), 44},
        {"APOInitSystemEffects2.InitializeForDiscoveryOnly",
         offsetof(APOInitSystemEffects2, InitializeForDiscoveryOnly), 60},
        {"APO_REG_PROPERTIES", sizeof(APO_REG_PROPERTIES), 1092},
        {"APO_REG_PROPERTIES.Flags", offsetof(APO_REG_PROPERTIES, Flags), 16},
        {"APO_REG_PROPERTIES.szFriendlyName", offsetof(APO_REG_PROPERTIES, szFriendlyName), 20},
        {"APO_REG_PROPERTIES.szCopyrightInfo", offsetof(APO_REG_PROPERTIES, szCopyrightInfo), 532},
        {"APO_REG_PROPERTIES.u32MajorVersion", offsetof(APO_REG_PROPERTIES, u32MajorVersion), 1044},
        {"APO_REG_PROPERTIES.u32MinorVersion", offsetof(APO_REG_PROPERTIES, u32MinorVersion), 1048},
        {"APO_REG_PROPERTIES.u32MinInputConnections", offsetof(APO_REG_PROPERTIES, u32MinInputConnections), 1052},
        {"APO_REG_PROPERTIES.u32MaxInputConnections", offsetof(APO_REG_PROPERTIES, u32MaxInputConnections), 1056},
        {"APO_REG_PROPERTIES.u32MinOutputConnections", offsetof(APO_REG_PROPERTIES, u32MinOutputConnections), 1060},
        {"APO_REG_PROPERTIES.u32MaxOutputConnections", offsetof(APO_REG_PROPERTIES, u32MaxOutputConnections), 1064},
        {"APO_REG_PROPERTIES.u32MaxInstances", offsetof(APO_REG_PROPERTIES, u32MaxInstances), 1068},
        {"APO_REG_PROPERTIES.u32NumAPOInterfaces", offsetof(APO_REG_PROPERTIES, u32NumAPOInterfaces), 1072},
        {"APO_REG_PROPERTIES.iidAPOInterfaceList", offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList), 1076},
    };
    for (const auto& c : cases) {
        // The comparison shows only two numbers, so the trace is what ties a failure to its
        // structure member.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(AudioEngineApoTest, IdsMatchTheirTexts) {
    const struct {
        // A reference, so the entry refers to the declared id and does not copy it. Ids put in
        // this table must outlive it.
        const GUID& id;
        const wchar_t* text;
    } cases[] = {
        {__uuidof(IAudioProcessingObject), L"{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}"},
        {__uuidof(IAudioProcessingObjectRT), L"{9E1D6A6D-DDBC-4E95-A4C7-AD64BA37846C}"},
        {__uuidof(IAudioProcessingObjectConfiguration), L"{0E5ED805-ABA6-49C3-8F9A-2B8C889C4FA8}"},
        {__uuidof(IAudioSystemEffects), L"{5FA00F27-ADD6-499A-8A9D-6B98521FA75B}"},
        {__uuidof(IAudioSystemEffects2), L"{BAFE99D2-7436-44CE-9E0E-4D89AFBFFF56}"},
        {__uuidof(IAudioMediaType), L"{4E997F73-B71F-4798-873B-ED7DFCF15B4D}"},
        {AUDIO_EFFECT_TYPE_EQUALIZER, L"{6F64ADC3-8211-11E2-8C70-2C27D7F001FA}"},
        {AUDIO_EFFECT_TYPE_LOUDNESS_EQUALIZER, L"{6F64ADC4-8211-11E2-8C70-2C27D7F001FA}"},
        {AUDIO_EFFECT_TYPE_BASS_BOOST, L"{6F64ADC5-8211-11E2-8C70-2C27D7F001FA}"},
        {AUDIO_EFFECT_TYPE_VIRTUAL_SURROUND, L"{6F64ADC6-8211-11E2-8C70-2C27D7F001FA}"},
        {AUDIO_EFFECT_TYPE_SPEAKER_PROTECTION, L"{6F64ADCC-8211-11E2-8C70-2C27D7F001FA}"},
        {AUDIO_SIGNALPROCESSINGMODE_DEFAULT, L"{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}"},
        {AUDIO_SIGNALPROCESSINGMODE_RAW, L"{9E90EA20-B493-4FD1-A1A8-7E1361A956CF}"},
        {KSDATAFORMAT_SUBTYPE_PCM, L"{00000001-0000-0010-8000-00AA00389B71}"},
        {KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, L"{00000003-0000-0010-8000-00AA00389B71}"},
    };
    for (const auto& c : cases) {
        // The left side is a std::wstring, so the texts are compared by content and not by
        // pointer. No trace is needed here, because a failure prints both ids.
        EXPECT_EQ(Text(c.id), c.text);
    }
}

TEST(AudioEngineApoTest, ResultCodesAndFlags) {
    // The codes are negative as signed 32-bit values, since their top bit is set. The casts to
    // uint32_t let them be written as 0x887D.... and avoid a narrowing conversion inside the
    // braces. APO_FLAG_DEFAULT is the sum of the three must-match flags, 2 + 4 + 8 = 14; the
    // in-place flag 1 and the mixer flag 16 are not part of it.
    const struct {
        const char* what;
        uint32_t actual;
        uint32_t expected;
    } cases[] = {
        {"APOERR_ALREADY_INITIALIZED", static_cast<uint32_t>(APOERR_ALREADY_INITIALIZED), 0x887D0001},
        {"APOERR_NOT_INITIALIZED", static_cast<uint32_t>(APOERR_NOT_INITIALIZED), 0x887D0002},
        {"APOERR_FORMAT_NOT_SUPPORTED", static_cast<uint32_t>(APOERR_FORMAT_NOT_SUPPORTED), 0x887D0003},
        {"APOERR_ALREADY_UNLOCKED", static_cast<uint32_t>(APOERR_ALREADY_UNLOCKED), 0x887D0006},
        {"APOERR_NUM_CONNECTIONS_INVALID", static_cast<uint32_t>(APOERR_NUM_CONNECTIONS_INVALID), 0x887D0007},
        {"APOERR_INVALID_OUTPUT_MAXFRAMECOUNT", static_cast<uint32_t>(APOERR_INVALID_OUTPUT_MAXFRAMECOUNT), 0x887D0008},
        {"APOERR_INVALID_CONNECTION_FORMAT", static_cast<uint32_t>(APOERR_INVALID_CONNECTION_FORMAT), 0x887D0009},
        {"APOERR_APO_LOCKED", static_cast<uint32_t>(APOERR_APO_LOCKED), 0x887D000A},
        {"APO_FLAG_NONE", APO_FLAG_NONE, 0},
        {"APO_FLAG_INPLACE", APO_FLAG_INPLACE, 1},
        {"APO_FLAG_SAMPLESPERFRAME_MUST_MATCH", APO_FLAG_SAMPLESPERFRAME_MUST_MATCH, 2},
        {"APO_FLAG_FRAMESPERSECOND_MUST_MATCH", APO_FLAG_FRAMESPERSECOND_MUST_MATCH, 4},
        {"APO_FLAG_BITSPERSAMPLE_MUST_MATCH", APO_FLAG_BITSPERSAMPLE_MUST_MATCH, 8},
        {"APO_FLAG_MIXER", APO_FLAG_MIXER, 16},
        {"APO_FLAG_DEFAULT", APO_FLAG_DEFAULT, 14},
        {"APO_CONNECTION_BUFFER_TYPE_ALLOCATED", APO_CONNECTION_BUFFER_TYPE_ALLOCATED, 0},
        {"APO_CONNECTION_BUFFER_TYPE_EXTERNAL", APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 1},
        {"APO_CONNECTION_BUFFER_TYPE_DEPENDANT", APO_CONNECTION_BUFFER_TYPE_DEPENDANT, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// g++ on i686 stores a pointer to a virtual member as 1 + 4 x its vtable
// slot, so the slot a binary peer calls can be read from the declaration.
template <typename MemberPointer>
uintptr_t Slot(MemberPointer member) {
    // Only the first word of the member pointer matters. In this ABI the second word holds an
    // adjustment to the this pointer, which the slot number does not depend on.
    uintptr_t word = 0;
    // Keeps the copy below from reading past the member pointer. It checks the size alone; the 1 +
    // 4 x slot encoding is still taken for granted.
    static_assert(sizeof(member) >= sizeof(word), "member pointer layout");
    // memcpy reads the representation without a cast, since a member pointer cannot be converted
    // to an integer.
    std::memcpy(&word, &member, sizeof(word));
    // For a method in slot 3 the stored word is 1 + 4 x 3 = 13, and (13 - 1) / 4 gives 3 again.
    // The 4 is the size of one vtable entry, so this holds for 32-bit code only.
    return (word - 1) / 4;
}

TEST(AudioEngineApoTest, MethodsSitInTheEnginesSlots) {
    // IUnknown fills slots 0 to 2, so the first method of an interface is expected in slot 3.
    // Reordering declarations, or inserting one, shifts the later slots and makes a binary peer
    // call the wrong method, which the compiler would not notice. No object is created and no
    // method is called; the pointers alone carry the answer.
    const struct {
        const char* method;
        uintptr_t slot;
        uintptr_t expected;
    } cases[] = {
        {"IAudioProcessingObject::Reset", Slot(&IAudioProcessingObject::Reset), 3},
        {"IAudioProcessingObject::GetLatency", Slot(&IAudioProcessingObject::GetLatency), 4},
        {"IAudioProcessingObject::GetRegistrationProperties", Slot(&IAudioProcessingObject::GetRegistrationProperties),
         5},
        {"IAudioProcessingObject::Initialize", Slot(&IAudioProcessingObject::Initialize), 6},
        {"IAudioProcessingObject::IsInputFormatSupported", Slot(&IAudioProcessingObject::IsInputFormatSupported), 7},
        {"IAudioProcessingObject::IsOutputFormatSupported", Slot(&IAudioProcessingObject::IsOutputFormatSupported), 8},
        {"IAudioProcessingObject::GetInputChannelCount", Slot(&IAudioProcessingObject::GetInputChannelCount), 9},
        {"IAudioProcessingObjectRT::APOProcess", Slot(&IAudioProcessingObjectRT::APOProcess), 3},
        {"IAudioProcessingObjectRT::CalcInputFrames", Slot(&IAudioProcessingObjectRT::CalcInputFrames), 4},
        {"IAudioProcessingObjectRT::CalcOutputFrames", Slot(&IAudioProcessingObjectRT::CalcOutputFrames), 5},
        {"IAudioProcessingObjectConfiguration::LockForProcess",
         Slot(&IAudioProcessingObjectConfiguration::LockForProcess), 3},
        {"IAudioProcessingObjectConfiguration::UnlockForProcess",
         Slot(&IAudioProcessingObjectConfiguration::UnlockForProcess), 4},
        {"IAudioSystemEffects2::GetEffectsList", Slot(&IAudioSystemEffects2::GetEffectsList), 3},
        {"IAudioMediaType::IsCompressedFormat", Slot(&IAudioMediaType::IsCompressedFormat), 3},
        {"IAudioMediaType::IsEqual", Slot(&IAudioMediaType::IsEqual), 4},
        {"IAudioMediaType::GetAudioFormat", Slot(&IAudioMediaType::GetAudioFormat), 5},
        {"IAudioMediaType::GetUncompressedAudioFormat", Slot(&IAudioMediaType::GetUncompressedAudioFormat), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(c.slot, c.expected);
    }
    // Marker interfaces add nothing to IUnknown, so a derived interface's
    // first method follows IUnknown's three.
    EXPECT_EQ(sizeof(IAudioSystemEffects), sizeof(void*));
}

}  // namespace
