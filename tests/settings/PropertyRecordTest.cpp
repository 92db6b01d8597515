/*
 * Checks the binary form of properties, first single records and then whole buffers of them as a
 * property set writes and loads them. A record is a header of three 32-bit lengths, for name, type
 * and data, followed by those fields with no padding. Helpers build records by hand, including
 * ones the writer refuses to make. The reader reports a result and the number of bytes consumed,
 * and the two walks over a buffer depend on both: with nothing consumed there is no way on to the
 * next record. Bounds are tested against a page that cannot be read.
 */
#include "settings/PropertyRecord.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "settings/KORPropertySet.h"
#include "settings/ValueText.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Turns pairs of hex digits into bytes and skips other characters, so spaces can group the fields
// of a record. "4100" gives 0x41 and 0x00; a single digit left over at the end is dropped.
Bytes Hex(const char* text) {
    Bytes bytes;
    unsigned value = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        // Stays -1 unless one of the three ranges below matches, which marks the character as a
        // separator.
        int nibble = -1;
        if (c >= '0' && c <= '9') nibble = c - '0';
        if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        if (nibble < 0) continue;
        // The first digit of a pair ends up in the high half: "FE" gives 15 * 16 + 14 = 254.
        value = value * 16 + nibble;
        if (++digits == 2) {
            bytes.push_back(static_cast<unsigned char>(value));
            value = 0;
            digits = 0;
        }
    }
    return bytes;
}

std::string ToHex(const Bytes& bytes) {
    std::string text;
    // Holds two digits, a space and the terminating NUL.
    char two[4];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02X ", b);
        text += two;
    }
    return text;
}

// Writes the low byte first on whatever machine, so 40 becomes 28 00 00 00.
void PutU32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A record built field by field, to make records the writer never makes.
Bytes RawRecord(uint32_t nameBytes, uint32_t typeLen, uint32_t dataLen, const Bytes& fields) {
    // The three lengths are written as given and not compared with the size of fields, so a test
    // can claim more bytes than there are.
    Bytes bytes;
    PutU32(bytes, nameBytes);
    PutU32(bytes, typeLen);
    PutU32(bytes, dataLen);
    bytes.insert(bytes.end(), fields.begin(), fields.end());
    return bytes;
}

// Two bytes per character, low byte first and without a terminator: U+20AC becomes AC 20. Higher
// bits would be lost, so this relies on 16-bit characters.
Bytes WideBytes(const std::wstring& text) {
    Bytes bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    return bytes;
}

// A named record: name, the type text as the type field, then data.
Bytes NamedRecord(const std::wstring& name, const std::string& typeText, const Bytes& data) {
    Bytes fields = WideBytes(name);
    fields.insert(fields.end(), typeText.begin(), typeText.end());
    fields.insert(fields.end(), data.begin(), data.end());
    // The name length counts bytes and not characters, so L"Named" is announced as 10.
    return RawRecord(static_cast<uint32_t>(name.size() * 2), static_cast<uint32_t>(typeText.size()),
                     static_cast<uint32_t>(data.size()), fields);
}

// A type field of one byte is read as a type code, while a longer one is read as the text of a
// type name.
Bytes CodedRecord(const std::wstring& name, unsigned char code, const Bytes& data) {
    Bytes fields = WideBytes(name);
    fields.push_back(code);
    fields.insert(fields.end(), data.begin(), data.end());
    return RawRecord(static_cast<uint32_t>(name.size() * 2), 1, static_cast<uint32_t>(data.size()), fields);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A refused property is reported as a failure here, and the test goes on with an empty buffer.
Bytes Written(const Property& property) {
    Bytes out;
    EXPECT_TRUE(WritePropertyRecord(property, out));
    return out;
}

std::string Text(const boost::any& value) {
    std::string text;
    // An empty value needs its own marker, or it could not be told from a value that holds an
    // empty text.
    if (value.empty()) return "<empty>";
    return AnyToString(value, text) ? text : "<no text>";
}

// Two pages, the second inaccessible: bytes placed at the end of the first
// page end flush against it, so reading one byte past them faults.
class GuardedBuffer {
public:
    GuardedBuffer() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        // Both pages are committed in one block so that they are sure to be adjacent; access to
        // the second is then taken away.
        base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (!base_ || !VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old)) {
            // GoogleTest's fatal assertions cannot be used in a constructor, so the failure is
            // only recorded.
            ADD_FAILURE() << "guard page setup failed";
        }
    }
    ~GuardedBuffer() {
        // MEM_RELEASE requires the size 0 and frees the whole block, both pages at once.
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    // A copy would free the same pages a second time.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // Copies the first count bytes so that they end at the page boundary: with pages of 4096 bytes
    // and a count of 54 they start at offset 4042. The count may exceed neither the size of bytes
    // nor one page. With a count of 0 the result points at the closed page itself, so even one
    // read faults. The next call overwrites what this one placed.
    const unsigned char* Place(const Bytes& bytes, size_t count) {
        unsigned char* at = base_ + page_ - count;
        std::memcpy(at, bytes.data(), count);
        return at;
    }

private:
    unsigned char* base_ = nullptr;
    size_t page_ = 0;
};

// The format's own example, byte for byte.
TEST(PropertyRecordTest, WorkedExampleGoldenBytes) {
    const Bytes expected =
        Hex("28000000 01000000 01000000"
            "5600 4500 4C00 5100 3300 2D00 5000 7200 6F00 6300 6500 7300 7300 2000"
            "4500 6E00 6100 6200 6C00 6500"
            "06 31");
    // 12 bytes of header, 40 for the 20 characters of the name, one for the type code and one for
    // the data.
    ASSERT_EQ(expected.size(), 54u);
    const Bytes out = Written(Property{L"VELQ3-Process Enable", std::string("1")});
    EXPECT_EQ(ToHex(out), ToHex(expected));

    Property read;
    uint32_t consumed = 0;
    ASSERT_TRUE(ReadPropertyRecord(expected.data(), expected.size(), read, consumed));
    EXPECT_EQ(consumed, 54u);
    EXPECT_EQ(read.name, L"VELQ3-Process Enable");
    // The type is checked on its own so that a wrong one is named in the output; the any_cast
    // below would just throw.
    EXPECT_EQ(read.value.type(), typeid(std::string));
    EXPECT_EQ(boost::any_cast<std::string>(read.value), "1");
}

struct GoldenCase {
    const char* label;
    boost::any value;
    const char* bytes;  // the record of the name "A" holding value
};

// One golden record per value type, then the record read back as the same
// type and value.
TEST(PropertyRecordTest, TenTypesGoldenBytesAndRoundTrip) {
    // The name "A" takes the two bytes 41 00, and the type codes run from 0 to 9 in the order of
    // the rows. Numbers are stored low byte first, so the int 0x01020304 ends in 04 03 02 01. A
    // bool takes one byte, and texts and vectors are stored without a terminator.
    const GoldenCase cases[] = {
        {"long", -2L, "02000000 01000000 04000000 4100 00 FEFFFFFF"},
        {"int", 0x01020304, "02000000 01000000 04000000 4100 01 04030201"},
        {"short", short{-2}, "02000000 01000000 02000000 4100 02 FEFF"},
        {"float", 1.0f, "02000000 01000000 04000000 4100 03 0000803F"},
        {"double", 1.0, "02000000 01000000 08000000 4100 04 000000000000F03F"},
        {"bool true", true, "02000000 01000000 01000000 4100 05 01"},
        {"bool false", false, "02000000 01000000 01000000 4100 05 00"},
        {"string", std::string("hi"), "02000000 01000000 02000000 4100 06 6869"},
        {"string embedded NUL", std::string("a\0b", 3), "02000000 01000000 03000000 4100 06 610062"},
        {"wstring", std::wstring(L"h\u20AC"), "02000000 01000000 04000000 4100 07 6800AC20"},
        {"char vector", std::vector<char>{1, static_cast<char>(0x80)}, "02000000 01000000 02000000 4100 08 0180"},
        {"byte vector", std::vector<unsigned char>{0, 0xFF}, "02000000 01000000 02000000 4100 09 00FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes out = Written(Property{L"A", c.value});
        // The expected text goes through Hex and back, which evens out its spacing before the
        // comparison.
        EXPECT_EQ(ToHex(out), ToHex(Hex(c.bytes)));

        Property read;
        uint32_t consumed = 0;
        ASSERT_TRUE(ReadPropertyRecord(out.data(), out.size(), read, consumed));
        EXPECT_EQ(consumed, out.size());
        EXPECT_EQ(read.name, L"A");
        EXPECT_EQ(read.value.type(), c.value.type());
        if (c.value.type() == typeid(std::string)) {
            // A narrow text is read up to its first NUL.
            const std::string written = boost::any_cast<std::string>(c.value);
            // The writer stores all three bytes of "a\0b", but the reader gives "a". For a text
            // without a NUL, find gives npos and substr returns the whole text.
            EXPECT_EQ(boost::any_cast<std::string>(read.value), written.substr(0, written.find('\0')));
        } else {
            EXPECT_TRUE(AnyValuesEqual(read.value, c.value));
        }
    }
}

TEST(PropertyRecordTest, ExtremeNumbersRoundTrip) {
    // Values at the edge of each type would show a detour through a narrower type or through text.
    const boost::any values[] = {
        std::numeric_limits<long>::min(),    std::numeric_limits<int>::max(),
        std::numeric_limits<short>::min(),   std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(Text(value));
        const Bytes out = Written(Property{L"N", value});
        Property read;
        uint32_t consumed = 0;
        ASSERT_TRUE(ReadPropertyRecord(out.data(), out.size(), read, consumed));
        EXPECT_TRUE(AnyValuesEqual(read.value, value));
    }
}

TEST(PropertyRecordTest, WriterRefusesWhatHasNoRecordForm) {
    const struct {
        const char* label;
        Property property;
    } cases[] = {
        {"empty value", {L"A", boost::any()}},
        {"other type", {L"A", 1u}},
        {"long long", {L"A", 1LL}},
        {"empty narrow text", {L"A", std::string()}},
        {"empty wide text", {L"A", std::wstring()}},
        {"empty char vector", {L"A", std::vector<char>()}},
        {"empty byte vector", {L"A", std::vector<unsigned char>()}},
        {"empty name", {L"", 1}},
        {"name of 2050 bytes", {std::wstring(1025, L'n'), 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The byte already in the buffer shows that a refused property leaves the output as it
        // was.
        Bytes out = {0xAB};
        EXPECT_FALSE(WritePropertyRecord(c.property, out));
        EXPECT_EQ(out, Bytes{0xAB});
    }

    // The longest name the reader takes is written and read back.
    const Property longest{std::wstring(1024, L'n'), 1};
    const Bytes out = Written(longest);
    EXPECT_EQ(out.size(), 12u + 2048u + 1u + 4u);
    Property read;
    uint32_t consumed = 0;
    ASSERT_TRUE(ReadPropertyRecord(out.data(), out.size(), read, consumed));
    EXPECT_EQ(read.name, longest.name);
}

TEST(PropertyRecordTest, BadHeadersFailWithNothingConsumed) {
    const struct {
        const char* label;
        uint32_t nameBytes, typeLen, dataLen;
    } cases[] = {
        {"dataLen 0", 2, 1, 0},         {"nameBytes 0", 0, 1, 4},     {"typeLen 0", 2, 0, 4},
        {"nameBytes 2049", 2049, 1, 4}, {"typeLen 1025", 2, 1025, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The 4096 bytes behind the header are enough for each claimed length, so the refusal can
        // only come from the length limits and not from a short buffer.
        Bytes record = RawRecord(c.nameBytes, c.typeLen, c.dataLen, Bytes(4096, 0x01));
        Property out{L"untouched", 9};
        // Starts at a value no failing read may leave behind: consumed must be set to 0, while out
        // keeps its name and value.
        uint32_t consumed = 77;
        EXPECT_FALSE(ReadPropertyRecord(record.data(), record.size(), out, consumed));
        EXPECT_EQ(consumed, 0u);
        EXPECT_EQ(out.name, L"untouched");
        EXPECT_EQ(Text(out.value), "9");
    }
    Property out;
    uint32_t consumed = 77;
    // A null buffer is refused even though the size claims 100 bytes.
    EXPECT_FALSE(ReadPropertyRecord(nullptr, 100, out, consumed));
    EXPECT_EQ(consumed, 0u);
}

// Fixed-size data shorter than its type is rejected like a bad header; longer
// data gives the leading bytes.
TEST(PropertyRecordTest, FixedSizeDataMustHoldItsType) {
    // A bool is read from its first byte, where 2 counts as true, so the bytes 0 and 1 give false.
    // An int stored in 6 bytes gives 7 from the first four, and the two bytes of 9 are ignored.
    const struct {
        const char* label;
        unsigned char code;
        Bytes data;
        bool ok;
        const char* text;
    } cases[] = {
        {"int in 3 bytes", 1, Bytes{1, 0, 0}, false, ""},
        {"long in 3 bytes", 0, Bytes{1, 0, 0}, false, ""},
        {"float in 2 bytes", 3, Bytes{0, 0}, false, ""},
        {"short in 1 byte", 2, Bytes{1}, false, ""},
        {"double in 4 bytes", 4, Bytes{0, 0, 0, 0}, false, ""},
        {"int in 6 bytes", 1, Bytes{7, 0, 0, 0, 9, 9}, true, "7"},
        {"short in 4 bytes", 2, Bytes{0xFF, 0xFF, 1, 1}, true, "-1"},
        {"bool byte 2", 5, Bytes{2}, true, "1"},
        {"bool in 2 bytes", 5, Bytes{0, 1}, true, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes record = CodedRecord(L"A", c.code, c.data);
        Property out;
        uint32_t consumed = 77;
        EXPECT_EQ(ReadPropertyRecord(record.data(), record.size(), out, consumed), c.ok);
        if (c.ok) {
            // Surplus bytes are still part of the record and must be consumed, or the next record
            // would be looked for in the wrong place.
            EXPECT_EQ(consumed, record.size());
            EXPECT_EQ(Text(out.value), c.text);
        } else {
            EXPECT_EQ(consumed, 0u);
            // A record refused for short data does not hand out its name either.
            EXPECT_TRUE(out.name.empty());
            EXPECT_TRUE(out.value.empty());
        }
    }
}

TEST(PropertyRecordTest, UnknownCodesAreConsumedWithoutValue) {
    // Codes from 128 up are included because they would turn negative if the code were read as a
    // signed char.
    for (unsigned char code : {11, 127, 128, 200, 255}) {
        SCOPED_TRACE(static_cast<int>(code));
        const Bytes record = CodedRecord(L"Odd", code, Bytes{1, 2, 3});
        Property out;
        uint32_t consumed = 0;
        EXPECT_TRUE(ReadPropertyRecord(record.data(), record.size(), out, consumed));
        EXPECT_EQ(consumed, record.size());
        // The result is true although there is no value, so a caller has to test for an empty
        // value before storing the property.
        EXPECT_TRUE(out.value.empty());
    }
}

TEST(PropertyRecordTest, NamedRecordsOfTheTenTypes) {
    const struct {
        const char* label;
        std::string typeText;
        Bytes data;
        // A reference, because std::type_info cannot be copied; the objects that typeid returns
        // live until the program ends.
        const std::type_info& type;
        const char* text;
    } cases[] = {
        {"int", "int", Bytes{5, 0, 0, 0}, typeid(int), "5"},
        {"long", "long", Bytes{0xFB, 0xFF, 0xFF, 0xFF}, typeid(long), "-5"},
        {"short", "short", Bytes{6, 0}, typeid(short), "6"},
        {"float", "float", Bytes{0, 0, 0xC0, 0x3F}, typeid(float), "1.5"},
        {"double", "double", Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, typeid(double), "1.5"},
        {"bool", "bool", Bytes{1}, typeid(bool), "1"},
        {"wstring", "class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class std::allocator<wchar_t> >",
         Bytes{'w', 0}, typeid(std::wstring), "w"},
        {"string", "class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> >",
         Bytes{'n'}, typeid(std::string), "n"},
        {"char vector", "class std::vector<char,class std::allocator<char> >", Bytes{0x0A}, typeid(std::vector<char>),
         "0A"},
        {"byte vector", "class std::vector<unsigned char,class std::allocator<unsigned char> >", Bytes{0xFF},
         typeid(std::vector<unsigned char>), "FF"},
        // The type text ends at its first NUL.
        {"int with NUL and padding", std::string("int\0xyz", 7), Bytes{5, 0, 0, 0}, typeid(int), "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All the type texts are longer than one byte, which is what keeps the field from being
        // read as a code.
        const Bytes record = NamedRecord(L"Named", c.typeText, c.data);
        Property out;
        uint32_t consumed = 0;
        ASSERT_TRUE(ReadPropertyRecord(record.data(), record.size(), out, consumed));
        EXPECT_EQ(consumed, record.size());
        EXPECT_EQ(out.name, L"Named");
        EXPECT_EQ(out.value.type(), c.type);
        EXPECT_EQ(Text(out.value), c.text);
    }
}

// g++'s own type names ("i", "NSt7__cxx11...") and texts that only resemble a
// type name are no type; nor is code 10 in a one-byte type field.
TEST(PropertyRecordTest, NamedRecordsOfNoKnownTypeFailButAreConsumed) {
    // The match is exact, so a capital letter or a trailing space is enough to fail. The text that
    // starts with a NUL is cut to nothing, and the one of 1024 characters fills the largest type
    // field allowed without a NUL to end it.
    const std::string unknown[] = {"int32",
                                   "Int",
                                   "int ",
                                   "NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                                   std::string("\0int", 4),
                                   std::string(1024, 'x')};
    for (const auto& text : unknown) {
        SCOPED_TRACE(text);
        const Bytes record = NamedRecord(L"N", text, Bytes{1, 0, 0, 0});
        Property out{L"", 3};
        uint32_t consumed = 0;
        EXPECT_FALSE(ReadPropertyRecord(record.data(), record.size(), out, consumed));
        // Unlike a bad header, an unknown type name leaves the lengths usable, so the whole record
        // is consumed and a walk can step over it.
        EXPECT_EQ(consumed, record.size());
        EXPECT_EQ(Text(out.value), "3");
    }
    const Bytes code10 = CodedRecord(L"N", 10, Bytes{1, 0, 0, 0});
    Property out;
    uint32_t consumed = 0;
    // Code 10 fails, whereas the codes from 11 up in the earlier test succeed without a value.
    EXPECT_FALSE(ReadPropertyRecord(code10.data(), code10.size(), out, consumed));
    EXPECT_EQ(consumed, code10.size());
    EXPECT_TRUE(out.value.empty());
}

TEST(PropertyRecordTest, NameAndWideTextEdges) {
    // An odd name length: the last byte is the low byte of a final unit.
    Bytes odd = RawRecord(3, 1, 1, Concat({Bytes{'A', 0, 'B'}, Bytes{5}, Bytes{1}}));
    Property out;
    uint32_t consumed = 0;
    ASSERT_TRUE(ReadPropertyRecord(odd.data(), odd.size(), out, consumed));
    EXPECT_EQ(out.name, L"AB");
    // The odd byte of the name counts in full, so the record takes 17 bytes.
    EXPECT_EQ(consumed, 12u + 3 + 1 + 1);

    // A name field with a NUL inside ends there.
    Bytes nul = RawRecord(6, 1, 1, Concat({Bytes{'A', 0, 0, 0, 'B', 0}, Bytes{5}, Bytes{1}}));
    ASSERT_TRUE(ReadPropertyRecord(nul.data(), nul.size(), out, consumed));
    // The bytes after the NUL are dropped from the name but still belong to its field.
    EXPECT_EQ(out.name, L"A");

    // An odd wide-text length: only the whole code units are read.
    Bytes wide = CodedRecord(L"W", 7, Bytes{'h', 0, 'i', 0, 'j'});
    ASSERT_TRUE(ReadPropertyRecord(wide.data(), wide.size(), out, consumed));
    EXPECT_EQ(boost::any_cast<std::wstring>(out.value), L"hi");
    // The fifth data byte is left out of the text but consumed with the record.
    EXPECT_EQ(consumed, wide.size());

    // A wide text ends at its first NUL unit; one odd byte alone is no unit.
    Bytes wideNul = CodedRecord(L"W", 7, Bytes{'h', 0, 0, 0, 'j', 0});
    ASSERT_TRUE(ReadPropertyRecord(wideNul.data(), wideNul.size(), out, consumed));
    EXPECT_EQ(boost::any_cast<std::wstring>(out.value), L"h");
    Bytes oneByte = CodedRecord(L"W", 7, Bytes{'h'});
    ASSERT_TRUE(ReadPropertyRecord(oneByte.data(), oneByte.size(), out, consumed));
    // The record is valid because its data length is 1, not 0; the value is an empty text, which
    // differs from having no value.
    EXPECT_EQ(boost::any_cast<std::wstring>(out.value), L"");

    // Vectors keep NUL bytes.
    Bytes chars = CodedRecord(L"V", 8, Bytes{0, 1, 0});
    ASSERT_TRUE(ReadPropertyRecord(chars.data(), chars.size(), out, consumed));
    EXPECT_EQ(boost::any_cast<std::vector<char>>(out.value), (std::vector<char>{0, 1, 0}));
}

// Every record read from a buffer that ends flush against an inaccessible
// page: whole records read, every shorter prefix is refused without touching
// a byte past the end.
TEST(PropertyRecordBoundsTest, NoReadPastTheBuffer) {
    GuardedBuffer guard;
    const Bytes records[] = {
        Written(Property{L"Long", 1L}),
        Written(Property{L"Double", 0.25}),
        Written(Property{L"Bool", true}),
        Written(Property{L"Narrow", std::string("no terminator")}),
        Written(Property{L"Wide", std::wstring(L"no terminator")}),
        Written(Property{L"Bytes", std::vector<unsigned char>{1, 2, 3}}),
        CodedRecord(L"Wide odd", 7, Bytes{'a', 0, 'b'}),
        CodedRecord(L"Unknown", 42, Bytes{1, 2}),
        RawRecord(3, 1, 1, Concat({Bytes{'A', 0, 'B'}, Bytes{5}, Bytes{1}})),
        NamedRecord(L"Named", "double", Bytes(8, 0)),
        NamedRecord(L"Nameless type", "unknown type", Bytes{1}),
        NamedRecord(L"Type without NUL", std::string(1024, 'x'), Bytes{1}),
    };
    for (const Bytes& record : records) {
        SCOPED_TRACE(ToHex(record));
        // Runs from an empty buffer up to the whole record, so the cut falls once at each position
        // in the header, name, type and data.
        for (size_t length = 0; length <= record.size(); ++length) {
            const unsigned char* at = guard.Place(record, length);
            Property out;
            uint32_t consumed = 77;
            const bool ok = ReadPropertyRecord(at, length, out, consumed);
            if (length < record.size()) {
                EXPECT_FALSE(ok) << length;
                EXPECT_EQ(consumed, 0u) << length;
                EXPECT_TRUE(out.value.empty());
            } else {
                // The result itself is not checked for a whole record, because the ones with an
                // unknown type name fail by design and still consume all their bytes.
                EXPECT_EQ(consumed, record.size());
            }
        }
    }
}

// Lengths that would wrap a 32-bit sum, or that claim more than the buffer
// holds, are refused.
TEST(PropertyRecordBoundsTest, HugeLengthsAreRefused) {
    GuardedBuffer guard;
    const struct {
        const char* label;
        uint32_t nameBytes, typeLen, dataLen;
    } cases[] = {
        {"dataLen wraps to a small sum", 2, 1, 0xFFFFFFF3u},
        {"dataLen max", 2, 1, 0xFFFFFFFFu},
        {"dataLen one past", 2, 1, 5},
        {"name past the end", 2048, 1, 1},
        {"type past the end", 2, 1024, 1},
    };
    // The buffer holds 19 bytes: 12 of header, 2 of name, 1 of type and 4 of data. With 0xFFFFFFF3
    // the sum is 15 + 4294967283, which wraps to 2 in 32 bits and would seem to fit. A data length
    // of 5 needs 20 bytes, one too many. The lengths 2048 and 1024 are within the header limits,
    // so they must be caught by the size of the buffer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes record =
            RawRecord(c.nameBytes, c.typeLen, c.dataLen, Concat({WideBytes(L"A"), Bytes{1}, Bytes(4, 0)}));
        const unsigned char* at = guard.Place(record, record.size());
        Property out;
        uint32_t consumed = 77;
        EXPECT_FALSE(ReadPropertyRecord(at, record.size(), out, consumed));
        EXPECT_EQ(consumed, 0u);
    }
}

// --- The walks over a buffer of records (KORPropertySet slots 2 to 4). ---

class CountingSubscriber : public IKORPropertySetNotify {
public:
    // Keeps each change as "name=value", which lets a test compare names, values and their order
    // in one step.
    void OnPropertyChanged(KORPropertySet*, const Property& property) override {
        std::string text;
        WCharToString(property.name.c_str(), text);
        changed.push_back(text + "=" + Text(property.value));
    }
    bool OnPropertyChanging(KORPropertySet*, const Property&) override { return false; }
    std::vector<std::string> changed;
};

// Gives the set's contents as "name=value" lines in the set's own order, which the tests rely on.
std::vector<std::string> Listing(const KORPropertySet& set) {
    std::vector<Property> list;
    set.GetAllProperties(list);
    std::vector<std::string> lines;
    for (const Property& p : list) {
        std::string name;
        WCharToString(p.name.c_str(), name);
        lines.push_back(name + "=" + Text(p.value));
    }
    return lines;
}

TEST(PropertySetBinaryTest, AllTenTypesRoundTripThroughASet) {
    KORPropertySet set;
    set.SetProperty(L"int", boost::any(-1));
    set.SetProperty(L"long", boost::any(2L));
    set.SetProperty(L"short", boost::any(short{3}));
    set.SetProperty(L"float", boost::any(0.1f));
    set.SetProperty(L"double", boost::any(0.1));
    set.SetProperty(L"bool", boost::any(true));
    set.SetProperty(L"narrow", boost::any(std::string("n")));
    // U+0100 does not fit in one byte, so the value would be damaged if it were narrowed on the
    // way.
    set.SetProperty(L"wide", boost::any(std::wstring(L"w\u0100")));
    set.SetProperty(L"chars", boost::any(std::vector<char>{'c'}));
    set.SetProperty(L"bytes", boost::any(std::vector<unsigned char>{0xBB}));
    Bytes records;
    ASSERT_TRUE(set.GetAllPropertiesBinary(records));

    KORPropertySet copy;
    CountingSubscriber subscriber;
    copy.AddNotify(&subscriber);
    ASSERT_TRUE(copy.SetAllPropertiesBinary(records));
    EXPECT_TRUE(subscriber.changed.empty());  // the strict load does not notify
    // The load marks the set as modified even though no subscriber was told.
    EXPECT_TRUE(copy.IsModified());

    std::vector<Property> a, b;
    set.GetAllProperties(a);
    copy.GetAllProperties(b);
    // Has to stop the test on a mismatch, because the loop indexes both vectors by the size of the
    // first.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].value.type(), b[i].value.type());
        EXPECT_TRUE(AnyValuesEqual(a[i].value, b[i].value));
    }

    // The set's records are the property records back to back.
    Bytes expected;
    // There is no count and no separator between records, so a reader finds the next one only by
    // adding up the bytes consumed.
    for (const Property& p : a) {
        const Bytes one = Written(p);
        expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(records, expected);
}

// A property without a record form is left out; the others are written, and
// a strict load of the result keeps every one of them.
TEST(PropertySetBinaryTest, PropertiesWithoutRecordFormAreLeftOut) {
    const struct {
        const char* label;
        Property bad;
    } cases[] = {
        {"empty narrow text", {L"Bad", std::string()}},
        {"empty value", {L"Bad", boost::any()}},
        {"unknown type", {L"Bad", 1ull}},
        {"empty name", {L"", 1}},
        {"overlong name", {std::wstring(1100, L'x'), 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        KORPropertySet set;
        // The property without a record form sits between two good ones, which shows that writing
        // goes on after it. The false result means that something was left out, not that the
        // buffer is useless.
        set.SetAllProperties(std::vector<Property>{{L"Before", 1}, c.bad, {L"After", 2}}, false);
        // The byte put in beforehand must vanish: the output is replaced and not appended to, even
        // when the set is empty.
        Bytes records = {0xEE};
        EXPECT_FALSE(set.GetAllPropertiesBinary(records));
        EXPECT_EQ(records, Concat({Written({L"Before", 1}), Written({L"After", 2})}));

        KORPropertySet loaded;
        EXPECT_TRUE(loaded.SetAllPropertiesBinary(records));
        EXPECT_EQ(Listing(loaded), (std::vector<std::string>{"Before=1", "After=2"}));
    }
    KORPropertySet empty;
    Bytes records = {0xEE};
    EXPECT_TRUE(empty.GetAllPropertiesBinary(records));
    EXPECT_TRUE(records.empty());
}

// One buffer is run through both walks. The strict one reports a result and the lenient one does
// not, so only the first has an expected result here.
struct WalkCase {
    const char* label;
    Bytes records;
    bool strictResult;
    std::vector<std::string> strictList;
    std::vector<std::string> lenientList;  // merged into an empty set, overwrite and add
};

TEST(PropertySetBinaryTest, StrictAndLenientWalks) {
    const Bytes a = Written({L"A", 1});
    const Bytes b = Written({L"B", 2});
    // A name length of 0 is a bad header, and with nothing consumed both walks end there and do
    // not reach B.
    const Bytes emptyName = RawRecord(0, 1, 4, Concat({Bytes{1}, Bytes{9, 0, 0, 0}}));
    const Bytes code11 = CodedRecord(L"X", 11, Bytes{1});
    const Bytes code200 = CodedRecord(L"X", 200, Bytes{1});
    const Bytes unknownNamed = NamedRecord(L"X", "int64", Bytes(8, 0));
    const Bytes namedInt = NamedRecord(L"N", "int", Bytes{7, 0, 0, 0});
    const Bytes emptyNarrow = Concat({RawRecord(2, 1, 1, Concat({WideBytes(L"E"), Bytes{6}, Bytes{0}}))});
    // Without its last byte the record is too short to read, so neither walk gets B.
    const Bytes truncated(b.begin(), b.end() - 1);
    const Bytes a2 = Written({L"a", 3});
    // One stray byte after the records is tolerated, but two are not, and neither is a lone byte
    // with no record before it. A named record of no known type ends the strict walk, while the
    // lenient one steps over it and still reads B. The strict load keeps "A" and "a" as two
    // properties; the lenient merge finds "A" again without regard to case and gives it the value
    // 3 under its first spelling.
    const WalkCase cases[] = {
        {"empty buffer", {}, true, {}, {}},
        {"two records", Concat({a, b}), true, {"A=1", "B=2"}, {"A=1", "B=2"}},
        {"one stray byte at the end", Concat({a, b, Bytes{0x55}}), true, {"A=1", "B=2"}, {"A=1", "B=2"}},
        {"two stray bytes at the end", Concat({a, b, Bytes{0x55, 0x55}}), false, {"A=1", "B=2"}, {"A=1", "B=2"}},
        {"lone stray byte", Bytes{0x55}, false, {}, {}},
        {"empty name in the middle", Concat({a, emptyName, b}), false, {"A=1"}, {"A=1"}},
        {"code 11 is skipped", Concat({a, code11, b}), true, {"A=1", "B=2"}, {"A=1", "B=2"}},
        {"code 200 is skipped", Concat({a, code200, b}), true, {"A=1", "B=2"}, {"A=1", "B=2"}},
        {"named record of no type", Concat({a, unknownNamed, b}), false, {"A=1"}, {"A=1", "B=2"}},
        {"named record of a type", Concat({namedInt, a}), true, {"N=7", "A=1"}, {"N=7", "A=1"}},
        // A NUL-only narrow text reads as an empty text, which is a value.
        {"narrow text of one NUL", Concat({a, emptyNarrow, b}), true, {"A=1", "E=", "B=2"}, {"A=1", "E=", "B=2"}},
        {"truncated last record", Concat({a, truncated}), false, {"A=1"}, {"A=1"}},
        {"header cut short", Concat({a, Bytes(a.begin(), a.begin() + 6)}), false, {"A=1"}, {"A=1"}},
        {"same name twice", Concat({a, a2}), true, {"A=1", "a=3"}, {"A=3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        KORPropertySet strict;
        // The strict load replaces the contents, so this property must be gone in all cases, also
        // after a failed load or an empty buffer.
        strict.SetProperty(L"Old", boost::any(0));
        EXPECT_EQ(strict.SetAllPropertiesBinary(c.records), c.strictResult);
        EXPECT_EQ(Listing(strict), c.strictList);
        EXPECT_TRUE(strict.IsModified());

        KORPropertySet lenient;
        lenient.MergePropertiesBinary(c.records, true, true);
        EXPECT_EQ(Listing(lenient), c.lenientList);
    }
}

TEST(PropertySetBinaryTest, StrictWalkKeepsFirstOfTwoEqualNames) {
    KORPropertySet set;
    ASSERT_TRUE(set.SetAllPropertiesBinary(Concat({Written({L"Gain", 1}), Written({L"GAIN", 2})})));
    int value = 0;
    ASSERT_TRUE(set.GetProperty(L"gain", value));
    // Both properties were stored, but lookup ignores case and returns the first match, so the
    // later value 2 is not seen.
    EXPECT_EQ(value, 1);
}

TEST(PropertySetBinaryTest, LenientWalkMergesWithFlagsAndNotifies) {
    // One record for each case the merge has to tell apart: a name with a new value, a name with
    // the value it already has, and a name the set does not hold.
    const Bytes records = Concat({Written({L"Present", 2}), Written({L"Same", 5}), Written({L"Absent", 3})});
    const struct {
        bool overwrite, add;
        std::vector<std::string> notified;
        std::vector<std::string> list;
    } cases[] = {
        {false, false, {}, {"Present=1", "Same=5"}},
        {true, false, {"Present=2"}, {"Present=2", "Same=5"}},
        {false, true, {"Absent=3"}, {"Present=1", "Same=5", "Absent=3"}},
        {true, true, {"Present=2", "Absent=3"}, {"Present=2", "Same=5", "Absent=3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.overwrite) + std::to_string(c.add));
        KORPropertySet set;
        set.SetProperty(L"Present", boost::any(1));
        set.SetProperty(L"Same", boost::any(5));
        CountingSubscriber subscriber;
        set.AddNotify(&subscriber);
        // Clears the flag after the setup, so that it shows just what the merge does.
        set.SetModified(false);
        set.MergePropertiesBinary(records, c.overwrite, c.add);
        EXPECT_EQ(subscriber.changed, c.notified);
        EXPECT_EQ(Listing(set), c.list);
        // The flag must agree with the notifications. Writing 5 over the equal 5 of "Same" causes
        // neither, even when overwriting is allowed.
        EXPECT_EQ(set.IsModified(), !c.notified.empty());
    }
}

}  // namespace
