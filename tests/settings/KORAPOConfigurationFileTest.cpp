/*
 * Tests the reader that turns an XML configuration into properties, operating modes and their
 * chains. Small builders assemble the XML, the fixture writes it to a temporary folder and loads
 * it, and the tests read the results through the reader's getters. Parsed documents are cached by
 * path across readers, so new content needs a new path unless the cache itself is under test. A
 * replaced operator new simulates exhausted memory, and the last test loads one file from several
 * threads at once.
 */
#include "settings/KORAPOConfigurationFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "settings/ConfigElementReaders.h"
#include "tests/support/ScopedTempFolder.h"
#include "tests/support/TraceCapture.h"

// While armed, allocations of at least this many bytes fail, as they would
// in a 32-bit process whose address space is used up. The runtime's own
// operator delete frees with free(), which matches.
static std::atomic<size_t> g_failAllocationsFrom{0};

// Replaces the allocator of the whole test program, so with the limit at 0 it has to act like the
// normal one. A request for 0 bytes is raised to 1 because malloc(0) may return null, which would
// wrongly be reported as a failure.
void* operator new(std::size_t size) {
    const size_t limit = g_failAllocationsFrom.load();
    if (limit != 0 && size >= limit) throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}

namespace {

OperatingModeKey Key(const std::string& mode, const std::string& speakerType) {
    OperatingModeKey key;
    key.SetMode(mode);
    key.SetSpeakerType(speakerType);
    return key;
}

// A mode element with its key controls and optional further content.
std::string Mode(const std::string& mode, const std::string& speakerType, const std::string& content = "",
                 const std::string& attributes = "") {
    // The attributes go directly behind the tag name, so a caller's text has to begin with a
    // blank.
    return "<operating_mode" + attributes + "><control name=\"VELQ3-Operating Mode\">" + mode +
           "</control><control name=\"VELQ3-Speaker Type\">" + speakerType + "</control>" + content +
           "</operating_mode>";
}

std::string Config(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<kor_configuration>" + body + "</kor_configuration>\n";
}

// Names a product but no operating mode, so the default mode has to come from the modes in the
// file.
const std::string kProperties = "<properties><control name=\"Product Name\">Korvo</control></properties>";
const std::string kEmptyProperties = "<properties/>";
// Rejected: its key controls are public.
const std::string kRejectedMode =
    "<operating_mode><control name=\"VELQ3-Operating Mode\" public=\"true\">Bad</control>"
    "<control name=\"VELQ3-Speaker Type\" public=\"true\">Stereo</control></operating_mode>";

class ConfigFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ok()); }

    // Writes the file under a fresh name and loads it.
    ConfigLoadResult LoadText(const std::string& xml, uint32_t selectorKind = 0, uint32_t location = 0) {
        // The counter gives each call a path of its own. With a repeated name the reader would
        // return the cached document instead of the new text.
        const std::wstring path = folder_.WriteFile(L"config" + std::to_wstring(++files_) + L".xml", xml);
        EXPECT_FALSE(path.empty());
        return reader_.Load(path, selectorKind, location);
    }
    // Uses at(), so a missing mode ends the test with an exception instead of reading past the
    // list.
    const KORAPOOperatingMode& ModeAt(size_t index) { return *reader_.GetModes().at(index); }

    ScopedTempFolder folder_;
    KORAPOConfigurationFile reader_;
    int files_ = 0;
};

// One row: the file's text and selector kind, then the result, the number of modes kept and the
// default key expected after the load.
struct DecidingCase {
    const char* name;
    std::string xml;
    uint32_t selectorKind;
    ConfigLoadResult result;
    size_t modes;
    const char* defaultMode;  // the default key's texts after the load
    const char* defaultSpeaker;
};

// Each properties element and each rejected mode sets the result anew, while an accepted mode
// leaves it alone. Empty properties, a rejected mode, Music and filled properties thus end as
// loaded, because the filled properties come last. With filled properties first, a rejected mode
// and then Music, the result stays rejected although Music is kept.
TEST_F(ConfigFileTest, LastPropertiesOrRejectedModeDecidesTheResult) {
    const char* kUndefined = OperatingModeKey::kModeDefault;
    const char* kDisabled = OperatingModeKey::kSpeakerTypeDefault;
    // The default key is set when the result is loaded: from the properties if they name one, even
    // without such a mode, otherwise from the first mode taken. In the other rows it keeps its
    // initial texts. Kind 0 skips modes with the dsp selector and kind 1 takes just those, spelled
    // in lower case. A skipped mode is not judged, so it cannot turn the result into rejected.
    const DecidingCase cases[] = {
        {"valid modes without properties", Config(Mode("Music", "Stereo") + Mode("Movie", "Stereo")), 0,
         kConfigNotLoaded, 2, kUndefined, kDisabled},
        {"empty properties", Config(kEmptyProperties + Mode("Music", "Stereo")), 0, kConfigEmptyProperties, 1,
         kUndefined, kDisabled},
        {"rejected mode after empty properties", Config(kEmptyProperties + kRejectedMode), 0, kConfigModeRejected, 0,
         kUndefined, kDisabled},
        {"properties after a rejected mode",
         Config(kEmptyProperties + kRejectedMode + Mode("Music", "Stereo") + kProperties), 0, kConfigLoaded, 1, "Music",
         "Stereo"},
        {"empty properties after a rejected mode", Config(kProperties + kRejectedMode + kEmptyProperties), 0,
         kConfigEmptyProperties, 0, kUndefined, kDisabled},
        {"accepted mode after a rejected one decides nothing",
         Config(kProperties + kRejectedMode + Mode("Music", "Stereo")), 0, kConfigModeRejected, 1, kUndefined,
         kDisabled},
        {"mode without children rejected", Config(kProperties + "<operating_mode/>"), 0, kConfigModeRejected, 0,
         kUndefined, kDisabled},
        {"mode with only a speaker type rejected",
         Config(kProperties + "<operating_mode><control name=\"VELQ3-Speaker Type\">S</control></operating_mode>"), 0,
         kConfigModeRejected, 0, kUndefined, kDisabled},
        {"default named by the properties, no such mode",
         Config("<properties><control name=\"VELQ3-Operating Mode\">Game</control>"
                "<control name=\"VELQ3-Speaker Type\">Head</control></properties>" +
                Mode("Music", "Stereo")),
         0, kConfigLoaded, 1, "Game", "Head"},
        {"first mode is the default", Config(Mode("Movie", "5.1") + kProperties + Mode("Music", "Stereo")), 0,
         kConfigLoaded, 2, "Movie", "5.1"},
        {"dsp mode skipped at kind 0", Config(kProperties + Mode("Dsp", "S", "", " selector=\"dsp\"")), 0,
         kConfigLoaded, 0, kUndefined, kDisabled},
        {"dsp mode taken at kind 1",
         Config(kProperties + Mode("Plain", "S") + Mode("Dsp", "S", "", " selector=\"dsp\"")), 1, kConfigLoaded, 1,
         "Dsp", "S"},
        {"other selector skipped at kind 1", Config(kProperties + Mode("Dsp", "S", "", " selector=\"DSP\"")), 1,
         kConfigLoaded, 0, kUndefined, kDisabled},
        {"unskipped rejected dsp mode", Config(kProperties + "<operating_mode selector=\"dsp\"/>"), 1,
         kConfigModeRejected, 0, kUndefined, kDisabled},
        {"skipped rejected mode decides nothing", Config(kProperties + "<operating_mode selector=\"dsp\"/>"), 0,
         kConfigLoaded, 0, kUndefined, kDisabled},
        {"root of another name", "<configuration>" + kProperties + "</configuration>", 0, kConfigNotLoaded, 0,
         kUndefined, kDisabled},
        {"root without children", "<kor_configuration/>", 0, kConfigNotLoaded, 0, kUndefined, kDisabled},
        {"root holding only text", "<kor_configuration>text</kor_configuration>", 0, kConfigNotLoaded, 0, kUndefined,
         kDisabled},
        {"not XML", "<kor_configuration><properties>", 0, kConfigNotLoaded, 0, kUndefined, kDisabled},
        {"empty file", "", 0, kConfigNotLoaded, 0, kUndefined, kDisabled},
    };
    for (const DecidingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A reader per row, because the default key outlives a failed load and would carry over
        // into the next row.
        KORAPOConfigurationFile reader;
        const std::wstring path = folder_.WriteFile(L"case" + std::to_wstring(++files_) + L".xml", c.xml);
        EXPECT_EQ(reader.Load(path, c.selectorKind, 0), c.result);
        EXPECT_EQ(reader.GetModes().size(), c.modes);
        EXPECT_EQ(reader.GetDefaultModeKey(), Key(c.defaultMode, c.defaultSpeaker));
        EXPECT_EQ(reader.GetSelectorKind(), c.selectorKind);
    }
}

TEST_F(ConfigFileTest, LoadTracesAndMissingFileGivesNotLoaded) {
    TraceCapture trace;
    // The file does not exist, so the trace must report a failed load and must not go on to the
    // document element.
    EXPECT_EQ(reader_.Load(folder_.PathOf(L"absent.xml"), 0, 0), kConfigNotLoaded);
    EXPECT_EQ(trace.Count("pXML->load 0"), 1u);
    EXPECT_EQ(trace.Count("pXML->get_documentElement"), 0u);

    trace.Clear();
    EXPECT_EQ(LoadText(Config(kProperties)), kConfigLoaded);
    EXPECT_EQ(trace.Count("pXML->load 1"), 1u);
    // Matched up to the 0x, as the pointer value behind it differs from run to run.
    EXPECT_EQ(trace.Count("pXML->get_documentElement 0x"), 1u);
    // Properties with content and no mode: no default to set.
    EXPECT_EQ(trace.Count("SetDefaultMode returning false...no modes available."), 1u);
}

TEST_F(ConfigFileTest, SecondPropertiesElementReplacesTheFirst) {
    ASSERT_EQ(LoadText(Config("<properties><control name=\"A\">1</control><control name=\"Product Name\">Old"
                              "</control></properties><properties><control name=\"B\">2</control></properties>")),
              kConfigLoaded);
    // The value list holds the second element's controls alone: A is gone and not merged with B.
    // The product name follows another rule and stays when a later element has none.
    const KORUTSValueList& properties = reader_.GetProperties();
    EXPECT_EQ(properties.Find("A"), nullptr);
    ASSERT_NE(properties.Find("B"), nullptr);
    EXPECT_EQ(properties.Find("B")->GetValueText(), "2");
    // The product name is kept from the element that had one.
    EXPECT_EQ(reader_.GetProductName(), L"Old");
}

TEST_F(ConfigFileTest, ControlTextsAsTheParserDeliversThem) {
    // The last child node decides a control's text: a trailing comment gives its content and a
    // trailing element its name. Entities are decoded once, so &amp;lt; becomes &lt; and not a
    // bare bracket, and CR/LF becomes a single LF. A repeated name keeps the later text.
    ASSERT_EQ(LoadText(Config("<properties>"
                              "<control name=\"Blanks\"> 5 </control>"
                              "<control name=\"Comment\">7<!--tail--></control>"
                              "<control name=\"Element\">x<inner/></control>"
                              "<control name=\"Entity\">a&amp;lt;b &quot;c&quot;</control>"
                              "<control name=\"Lines\">one\r\ntwo</control>"
                              "<control name=\"Same\">first</control><control name=\"Same\">second</control>"
                              "<control name=\"Empty\"></control><control name=\"\">noname</control>"
                              "<control>nameless</control><other name=\"Other\">9</other>"
                              "<control name=\"Product Name\">K\xC3\xA9</control>"
                              "</properties>")),
              kConfigLoaded);
    const KORUTSValueList& properties = reader_.GetProperties();
    const struct {
        const char* name;
        const char* text;
    } expected[] = {
        {"Blanks", " 5 "},     {"Comment", "tail"}, {"Element", "inner"},          {"Entity", "a&lt;b \"c\""},
        {"Lines", "one\ntwo"}, {"Same", "second"},  {"Product Name", "K\xC3\xA9"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const KORUTSValue* value = properties.Find(e.name);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->GetValueText(), e.text);
    }
    // Of the twelve child elements seven entries remain: the repeated name takes one place, and
    // the empty control, the two without a usable name and the element of another kind are
    // dropped.
    EXPECT_EQ(properties.size(), std::size(expected));
    // Blanks around a number keep it from reading as one.
    EXPECT_EQ(properties.Find("Blanks")->GetValueInt(), -1);
    // Widened byte by byte: the two UTF-8 bytes stay two characters.
    EXPECT_EQ(reader_.GetProductName(), std::wstring(L"K\u00C3\u00A9"));
}

// One mode with each kind of content. A control is public when its attribute reads exactly true,
// so Vol with yes is private. That leaves Gain 1 and Pub as public and Gain 2, Eq and Vol as
// private.
TEST_F(ConfigFileTest, ModeValuesKeyAndChains) {
    const std::string content =
        "<control name=\"Gain\" public=\"true\">1</control><control name=\"Gain\">2</control>"
        "<control name=\"Eq\">3</control><control name=\"Vol\" public=\"yes\">4</control>"
        "<control name=\"Pub\" public=\"true\">5</control>"
        "<chain type=\"capture\" input=\"Stereo;5.1 Surround\" output=\"Quad\">"
        "<process tech_id=\"KOR Gain\" instance_id=\"g\" hook=\"h\"/><process instance_id=\"skipped\"/>"
        "<control name=\"ChainGain\">6</control><note/></chain>"
        "<chain><process tech_id=\"KOR Block64\"/></chain>"
        "<chain><control name=\"NoProcess\">1</control></chain><chain/>"
        "<chain_v2 position=\"PreBlue\"><process tech_id=\"V2\"/></chain_v2>";
    ASSERT_EQ(LoadText(Config(kProperties + Mode("Music", "Stereo", content, " auto_mic=\"true\"") +
                              Mode("Movie", "Stereo", "", " auto_mic=\"True\""))),
              kConfigLoaded);
    ASSERT_EQ(reader_.GetModes().size(), 2u);
    const KORAPOOperatingMode& mode = ModeAt(0);
    EXPECT_EQ(mode.GetModeKey(), Key("Music", "Stereo"));
    EXPECT_TRUE(mode.IsAutoMic());
    // The attribute is compared with regard to case: True does not switch it on.
    EXPECT_FALSE(ModeAt(1).IsAutoMic());

    EXPECT_EQ(mode.GetPublicValues().size(), 2u);
    EXPECT_EQ(mode.GetPublicValues().Find("Gain")->GetValueText(), "1");
    // The key names leave the private values.
    EXPECT_EQ(mode.GetPrivateValues().size(), 3u);
    EXPECT_EQ(mode.GetPrivateValues().Find(OperatingModeKey::kModeName), nullptr);
    EXPECT_EQ(mode.GetPrivateValues().Find("Vol")->GetValueText(), "4");
    // All values: public, updated and extended by private.
    EXPECT_EQ(mode.GetAllValues().size(), 4u);
    EXPECT_EQ(mode.GetAllValues().Find("Gain")->GetValueText(), "2");
    EXPECT_EQ(mode.GetAllValues().Find("Pub")->GetValueText(), "5");

    const KORAPOChainDefinition& chains = mode.GetChainDefinition();
    // Four chain elements are read at location 0, and the two without a process are dropped. The
    // chain_v2 element is ignored there, even though its position carries that location's name.
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_FALSE(chains[0].isRender);
    EXPECT_EQ(chains[0].inputMask, kSpeakerMaskStereo | kSpeakerMask5_1);
    // Quad is not a known layout name, so the mask stays empty and the chain is still kept.
    EXPECT_EQ(chains[0].outputMask, kSpeakerMaskNone);
    // The second process element has no tech_id and is skipped.
    ASSERT_EQ(chains[0].processes.size(), 1u);
    EXPECT_EQ(chains[0].processes[0].techId, "KOR Gain");
    EXPECT_EQ(chains[0].processes[0].instanceId, "g");
    EXPECT_EQ(chains[0].processes[0].hook, "h");
    EXPECT_EQ(chains[0].values.Find("ChainGain")->GetValueText(), "6");
    // Without attributes a chain is for rendering and accepts any layout on both sides.
    EXPECT_TRUE(chains[1].isRender);
    EXPECT_EQ(chains[1].inputMask, kSpeakerMaskAny);
    EXPECT_EQ(chains[1].outputMask, kSpeakerMaskAny);
    EXPECT_EQ(chains[1].processes[0].instanceId, "");
}

// Location 0 takes the plain chain elements; the others take chain_v2 elements whose position
// equals the location's name. The comparison heeds case, so the lower-case mfx is left out, as is
// the element without a position. Location 7 has no name that a position could match and gets no
// chains.
TEST_F(ConfigFileTest, ChainsByApoLocation) {
    const std::string body =
        kProperties + Mode("Music", "Stereo",
                           "<chain><process tech_id=\"Chain\"/></chain>"
                           "<chain_v2 position=\"SFX\"><process tech_id=\"SFX\"/></chain_v2>"
                           "<chain_v2 position=\"MFX\"><process tech_id=\"MFX\"/></chain_v2>"
                           "<chain_v2 position=\"mfx\"><process tech_id=\"lower\"/></chain_v2>"
                           "<chain_v2><process tech_id=\"none\"/></chain_v2>"
                           "<chain_v2 position=\"EFX\" input=\"Mono\"><process tech_id=\"EFX\"/></chain_v2>");
    const struct {
        uint32_t location;
        std::vector<std::string> techIds;
    } cases[] = {{0, {"Chain"}}, {1, {"SFX"}}, {2, {"MFX"}}, {3, {"EFX"}}, {7, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "location " << c.location);
        ASSERT_EQ(LoadText(Config(body), 0, c.location), kConfigLoaded);
        std::vector<std::string> techIds;
        for (const ChainEntry& chain : ModeAt(0).GetChainDefinition()) techIds.push_back(chain.processes[0].techId);
        EXPECT_EQ(techIds, c.techIds);
    }
    // The fixture still holds the load of the last row, location 7: the mode itself is kept
    // although it has no chain.
    EXPECT_EQ(ModeAt(0).GetChainDefinition().size(), 0u);
    ASSERT_EQ(LoadText(Config(body), 0, 3), kConfigLoaded);
    EXPECT_EQ(ModeAt(0).GetChainDefinition()[0].inputMask, kSpeakerMaskMono);
}

// Semicolons and commas both separate, and empty parts are ignored. A part counts when it contains
// a known layout name, so Front Stereo Pair sets the stereo bit. Case matters, and unknown names
// add no bit and raise no error.
TEST(ParseSpeakerListTest, ListsOfLayoutNames) {
    const struct {
        const char* text;
        SpeakerMask mask;
    } cases[] = {
        {"Stereo;5.1 Surround", kSpeakerMaskStereo | kSpeakerMask5_1},
        {"Quad", kSpeakerMaskNone},
        {";;Mono,,Stereo;", kSpeakerMaskMono | kSpeakerMaskStereo},
        {"7.1 Surround, 11.1 Surround", kSpeakerMask7_1 | kSpeakerMask11_1},
        {"Front Stereo Pair", kSpeakerMaskStereo},
        {"Any", kSpeakerMaskAny},
        {"stereo", kSpeakerMaskNone},
        {"", kSpeakerMaskNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSpeakerList(c.text), c.mask);
    }
}

// Numbers beyond the last location get a fixed text instead of a null pointer, up to the largest
// 32-bit value.
TEST(ApoLocationNameTest, NamesOfTheFourLocations) {
    EXPECT_STREQ(ApoLocationName(0), L"PreBlue");
    EXPECT_STREQ(ApoLocationName(1), L"SFX");
    EXPECT_STREQ(ApoLocationName(2), L"MFX");
    EXPECT_STREQ(ApoLocationName(3), L"EFX");
    EXPECT_STREQ(ApoLocationName(4), L"Invalid APO location!");
    EXPECT_STREQ(ApoLocationName(0xFFFFFFFF), L"Invalid APO location!");
}

TEST_F(ConfigFileTest, FindModeNeedsExactlyOneMatch) {
    ASSERT_EQ(
        LoadText(Config(kProperties + Mode("Music", "Stereo", "<control name=\"Which\">first</control>") +
                        Mode("Movie", "Stereo") + Mode("Music", "Stereo", "<control name=\"Which\">second</control>"))),
        kConfigLoaded);
    KORAPOOperatingMode out;
    // Two modes have this key. Each match is written to the result in turn, so the second one
    // stays there although the answer is false. Callers therefore must not take a changed result
    // for success.
    EXPECT_FALSE(reader_.FindMode(Key("Music", "Stereo"), out));
    EXPECT_EQ(out.GetPrivateValues().Find("Which")->GetValueText(), "second");

    EXPECT_TRUE(reader_.FindMode(Key("Movie", "Stereo"), out));
    EXPECT_EQ(out.GetModeKey(), Key("Movie", "Stereo"));

    // Speaker types are compared with regard to case, so nothing matches and the result keeps the
    // mode from the previous call.
    EXPECT_FALSE(reader_.FindMode(Key("Movie", "stereo"), out));
    EXPECT_EQ(out.GetModeKey(), Key("Movie", "Stereo"));
}

// The search looks for auto-microphone modes with the key's speaker type, whatever their mode
// name. Exactly one such mode gives true. The calls share one result object, so each expected key
// below differs from the one before it.
TEST_F(ConfigFileTest, FindModeBySpeakerTypePrefersAutoMicModes) {
    const std::string autoMic = " auto_mic=\"true\"";
    ASSERT_EQ(LoadText(Config(kProperties + Mode("Music", "Stereo") + Mode("Voice", "Stereo", "", autoMic) +
                              Mode("Music", "Head") + Mode("Call", "Head", "", autoMic) +
                              Mode("Chat", "Head", "", autoMic) + Mode("Solo", "Quad", "", autoMic))),
              kConfigLoaded);
    KORAPOOperatingMode out;
    // One auto-microphone mode of the speaker type.
    EXPECT_TRUE(reader_.FindModeBySpeakerType(Key("Music", "Stereo"), out));
    EXPECT_EQ(out.GetModeKey(), Key("Voice", "Stereo"));
    // Two: the last stays, the answer is false.
    EXPECT_FALSE(reader_.FindModeBySpeakerType(Key("Music", "Head"), out));
    EXPECT_EQ(out.GetModeKey(), Key("Chat", "Head"));
    // The keyed auto-microphone mode is not a candidate; with no other, it is
    // the answer itself.
    EXPECT_TRUE(reader_.FindModeBySpeakerType(Key("Solo", "Quad"), out));
    EXPECT_EQ(out.GetModeKey(), Key("Solo", "Quad"));
    // Neither a candidate nor a keyed mode.
    KORAPOOperatingMode untouched;
    EXPECT_FALSE(reader_.FindModeBySpeakerType(Key("Music", "None"), untouched));
    EXPECT_FALSE(untouched.GetModeKey().IsSet());
}

// With no auto-microphone mode in the file, the mode that has the given key is returned and counts
// as found.
TEST_F(ConfigFileTest, FindModeBySpeakerTypeFallsBackToTheKeyedMode) {
    ASSERT_EQ(LoadText(Config(kProperties + Mode("Music", "Stereo") + Mode("Movie", "Stereo"))), kConfigLoaded);
    KORAPOOperatingMode out;
    EXPECT_TRUE(reader_.FindModeBySpeakerType(Key("Movie", "Stereo"), out));
    EXPECT_EQ(out.GetModeKey(), Key("Movie", "Stereo"));
}

// A load clears modes, properties and product name before it reads the file, so a broken file
// leaves them empty. The default key is the exception: it keeps the value from the last load that
// set it.
TEST_F(ConfigFileTest, ReloadStartsEmptyAndKeepsTheDefaultAfterAFailure) {
    ASSERT_EQ(LoadText(Config(kProperties + Mode("Music", "Stereo"))), kConfigLoaded);
    EXPECT_EQ(reader_.GetProductName(), L"Korvo");
    EXPECT_EQ(LoadText("<broken"), kConfigNotLoaded);
    EXPECT_TRUE(reader_.GetModes().empty());
    EXPECT_TRUE(reader_.GetProperties().empty());
    EXPECT_TRUE(reader_.GetProductName().empty());
    EXPECT_EQ(reader_.GetDefaultModeKey(), Key("Music", "Stereo"));
}

TEST_F(ConfigFileTest, DocumentIsParsedOncePerPath) {
    const std::wstring path = folder_.WriteFile(L"Cached.xml", Config(kProperties + Mode("Old", "Stereo")));
    ASSERT_EQ(reader_.Load(path, 0, 0), kConfigLoaded);
    // Overwrites the file after its first load. A second reader still gets the old mode, so the
    // cached document is shared between readers and is not refreshed when the file changes.
    ASSERT_FALSE(folder_.WriteFile(L"Cached.xml", Config(kProperties + Mode("New", "Stereo"))).empty());

    KORAPOConfigurationFile second;
    ASSERT_EQ(second.Load(path, 0, 0), kConfigLoaded);
    EXPECT_EQ(second.GetModes().at(0)->GetModeKey(), Key("Old", "Stereo"));

    // Another spelling of the same file is another entry, read afresh.
    const std::wstring otherCase = folder_.PathOf(L"CACHED.XML");
    ASSERT_EQ(second.Load(otherCase, 0, 0), kConfigLoaded);
    EXPECT_EQ(second.GetModes().at(0)->GetModeKey(), Key("New", "Stereo"));
}

// A failed load must not be remembered. Otherwise a file that appears later would stay unreadable
// for as long as the cache lasts.
TEST_F(ConfigFileTest, FileThatFailedIsTriedAgain) {
    const std::wstring path = folder_.PathOf(L"later.xml");
    EXPECT_EQ(reader_.Load(path, 0, 0), kConfigNotLoaded);
    // Comparing the returned path makes sure that the second load uses the very same cache key as
    // the failed one.
    ASSERT_EQ(folder_.WriteFile(L"later.xml", Config(kProperties)), path);
    EXPECT_EQ(reader_.Load(path, 0, 0), kConfigLoaded);
}

TEST_F(ConfigFileTest, PathsBeyondLatin1Load) {
    // The first name fits into Latin-1 and the second does not, so a path narrowed to a one-byte
    // code page on its way to the file would fail for at least the second.
    for (const wchar_t* name : {L"caf\u00E9.xml", L"\u03A9mega.xml"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        const std::wstring path = folder_.WriteFile(name, Config(kProperties + Mode("Music", "Stereo")));
        ASSERT_FALSE(path.empty());
        KORAPOConfigurationFile reader;
        EXPECT_EQ(reader.Load(path, 0, 0), kConfigLoaded);
        EXPECT_EQ(reader.GetModes().size(), 1u);
    }
}

TEST_F(ConfigFileTest, AllocationFailureWhileReadingGivesNotLoaded) {
    // Large enough that reading it needs one allocation beyond the limit.
    std::string filler(2 * 1024 * 1024, ' ');
    const std::wstring path = folder_.WriteFile(L"large.xml", Config(kProperties + filler));
    ASSERT_FALSE(path.empty());
    // Fills the reader first, so the empty mode list below shows that the failed load cleared it.
    ASSERT_EQ(LoadText(Config(kProperties + Mode("Music", "Stereo"))), kConfigLoaded);

    TraceCapture trace;
    // The limit of 1 MiB lies below the 2 MiB of filler and above the small allocations made along
    // the way. It is lifted right after the load, before the checks run, so that nothing else
    // meets it.
    g_failAllocationsFrom = 1024 * 1024;
    const ConfigLoadResult result = reader_.Load(path, 0, 0);
    g_failAllocationsFrom = 0;
    EXPECT_EQ(result, kConfigNotLoaded);
    EXPECT_TRUE(reader_.GetModes().empty());
    EXPECT_EQ(trace.Count("Load failed"), 1u);

    // Nothing was cached and the lock was given back: the next load reads it.
    EXPECT_EQ(reader_.Load(path, 0, 0), kConfigLoaded);
}

// Modes with entities and CR/LF line ends, whose texts the parser completes in
// place on first access; long texts keep that completion going long enough
// for walks on other threads to meet it.
std::string ConcurrencyConfig() {
    // The text &amp;lt; has to come out as &lt;, decoded exactly once. A second decoding by
    // another thread would turn it into a bare bracket and show up in the comparison.
    std::string body = "<properties>\r\n<control name=\"Product Name\">A&amp;lt;B\r\nC</control>\r\n</properties>\r\n";
    std::string longText;
    for (int i = 0; i < 500; ++i) longText += "x&amp;lt;y\r\nz&quot;";
    // The number goes into both key texts, so the modes have distinct keys and a mixed-up or
    // missing mode changes the summary.
    for (int i = 0; i < 40; ++i) {
        body += Mode("Mode&amp;" + std::to_string(i), "Stereo&lt;" + std::to_string(i),
                     "\r\n<control name=\"Text\">" + longText +
                         "</control>\r\n"
                         "<chain input=\"Stereo;5.1 Surround\"><process tech_id=\"KOR&amp;Gain\"/></chain>\r\n");
    }
    return Config(body);
}

// Everything a load yields, as one comparable text.
std::string Summary(KORAPOConfigurationFile& reader, ConfigLoadResult result) {
    // The product name is narrowed character by character, which loses nothing for the plain ASCII
    // names compared here.
    std::string text =
        std::to_string(result) + "|" + std::string(reader.GetProductName().begin(), reader.GetProductName().end());
    for (const auto& mode : reader.GetModes()) {
        text += "|" + mode->GetModeKey().GetMode().GetValueText() + "/" +
                mode->GetModeKey().GetSpeakerType().GetValueText();
        for (const auto& value : mode->GetAllValues()) text += "," + value.first + "=" + value.second.GetValueText();
        for (const ChainEntry& chain : mode->GetChainDefinition()) {
            text += "," + std::to_string(chain.inputMask) + ":" + chain.processes.at(0).techId;
        }
    }
    return text;
}

TEST_F(ConfigFileTest, ConcurrentFirstLoadsGiveTheSingleThreadResult) {
    const std::string xml = ConcurrencyConfig();
    // Loaded under a path of its own, so the paths used by the threads are not in the cache yet.
    const std::wstring reference = folder_.WriteFile(L"reference.xml", xml);
    KORAPOConfigurationFile single;
    const ConfigLoadResult singleResult = single.Load(reference, 0, 0);
    ASSERT_EQ(singleResult, kConfigLoaded);
    const std::string expected = Summary(single, singleResult);
    // Checks the reference itself: entities decoded once and line ends reduced to LF. Without
    // this, threads that all made the same mistake as the single load would pass.
    ASSERT_NE(expected.find("A&lt;B\nC"), std::string::npos);
    ASSERT_NE(expected.find("x&lt;y\nz\""), std::string::npos);

    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        // A new file each round, because a path that was loaded before is served from the cache
        // and would no longer be a first load.
        const std::wstring path = folder_.WriteFile(L"fresh" + std::to_wstring(round) + L".xml", xml);
        ASSERT_FALSE(path.empty());
        std::atomic<int> ready{0};
        // Sized before the threads start. Each thread writes just its own element, so the list
        // needs no lock.
        std::vector<std::string> summaries(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop changes it while threads
            // start. The rest is captured by reference and outlives the threads, which are joined
            // before the round ends.
            threads.emplace_back([&, t] {
                KORAPOConfigurationFile reader;
                // Each thread reports in and then waits until all eight have done so, which makes
                // the loads start as close together as possible.
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                const ConfigLoadResult result = reader.Load(path, 0, 0);
                summaries[t] = Summary(reader, result);
            });
        }
        // After the joins all summaries are complete and may be read without synchronisation.
        for (std::thread& thread : threads) thread.join();
        // Compared whole but not printed: the texts are long.
        int differing = 0;
        for (const std::string& summary : summaries) differing += summary == expected ? 0 : 1;
        EXPECT_EQ(differing, 0) << "round " << round;
    }
}

}  // namespace
