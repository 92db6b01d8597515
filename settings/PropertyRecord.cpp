/*
 * Turns a property into its stored byte record and back. Writing encodes the value into a type
 * code and data bytes, then builds the whole record in a local buffer that replaces the caller's
 * only at the end. Reading checks the lengths, works out the type code and checks the size that
 * type needs before it touches the output. It then reports the record's length, so that a caller
 * can step to the next one.
 */
#include "settings/PropertyRecord.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "settings/PropertyValue.h"

// The position of a text picks its entry in kNamedTypeCodes, so both tables must keep the same
// order. The position is not the code itself: "int" is at 0 but has code 1.
const char* const kPropertyNamedTypeTexts[10] = {
    "int",
    "long",
    "short",
    "float",
    "double",
    "bool",
    "class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class std::allocator<wchar_t> >",
    "class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> >",
    "class std::vector<char,class std::allocator<char> >",
    "class std::vector<unsigned char,class std::allocator<unsigned char> >",
};

namespace {

// Type codes in the order of kPropertyNamedTypeTexts.
constexpr int8_t kNamedTypeCodes[10] = {
    kPropertyTypeInt,  kPropertyTypeLong,    kPropertyTypeShort,  kPropertyTypeFloat,      kPropertyTypeDouble,
    kPropertyTypeBool, kPropertyTypeWString, kPropertyTypeString, kPropertyTypeCharVector, kPropertyTypeByteVector,
};

// Shifting fixes the byte order independently of the host: 300 is stored as 2C 01 00 00.
void PutU32(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t GetU32(const unsigned char* at) {
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

template <typename T>
void AppendScalar(std::vector<unsigned char>& data, T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the target is little-endian
    // assign replaces what data held, so it ends up exactly sizeof(T) bytes long.
    data.assign(bytes, bytes + sizeof(T));
}

void AppendWide(std::vector<unsigned char>& data, const std::wstring& text) {
    data.resize(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        // Low byte first, so L"A" becomes 41 00. A character outside the 16-bit range is already
        // two units and passes through as such.
        data[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
        data[2 * i + 1] = static_cast<unsigned char>((text[i] >> 8) & 0xFF);
    }
}

// The record's type code of each value type.
template <typename T>
constexpr int8_t PropertyTypeCode() {
    // The final else takes whatever type is left, so a type added to VisitPropertyValue needs its
    // own branch here or it would be stored as a byte vector.
    if constexpr (std::is_same_v<T, int>)
        return kPropertyTypeInt;
    else if constexpr (std::is_same_v<T, long>)
        return kPropertyTypeLong;
    else if constexpr (std::is_same_v<T, short>)
        return kPropertyTypeShort;
    else if constexpr (std::is_same_v<T, float>)
        return kPropertyTypeFloat;
    else if constexpr (std::is_same_v<T, double>)
        return kPropertyTypeDouble;
    else if constexpr (std::is_same_v<T, bool>)
        return kPropertyTypeBool;
    else if constexpr (std::is_same_v<T, std::wstring>)
        return kPropertyTypeWString;
    else if constexpr (std::is_same_v<T, std::string>)
        return kPropertyTypeString;
    else if constexpr (std::is_same_v<T, std::vector<char>>)
        return kPropertyTypeCharVector;
    else
        return kPropertyTypeByteVector;
}

// The value's type code and data bytes; false for a value without a record.
bool EncodeValue(const boost::any& value, int8_t& code, std::vector<unsigned char>& data) {
    const bool known = VisitPropertyValue(value, [&](const auto& held) {
        using T = PropertyValueType<decltype(held)>;
        code = PropertyTypeCode<T>();
        // bool is an arithmetic type too, so it must be tested before the scalar branch; it is
        // stored as one byte, 0 or 1.
        if constexpr (std::is_same_v<T, bool>) {
            data.assign(1, held ? 1 : 0);
        } else if constexpr (std::is_arithmetic_v<T>) {
            AppendScalar(data, held);
        } else if constexpr (std::is_same_v<T, std::wstring>) {
            AppendWide(data, held);
        } else {
            // What remains is std::string and the two vectors, copied byte for byte without a
            // terminator.
            data.assign(held.begin(), held.end());
        }
    });
    // An empty text or vector would give a data length of 0, which ReadPropertyRecord rejects.
    return known && !data.empty();
}

// Bytes a fixed-size type needs; 0 for texts, vectors and unknown codes.
uint32_t FixedSize(int8_t code) {
    switch (code) {
    case kPropertyTypeLong:
    case kPropertyTypeInt:
    case kPropertyTypeFloat:
        return 4;
    case kPropertyTypeShort:
        return 2;
    case kPropertyTypeDouble:
        return 8;
    case kPropertyTypeBool:
        return 1;
    default:
        // Zero lets data of any length pass the size check in ReadPropertyRecord.
        return 0;
    }
}

// UTF-16LE code units up to the first NUL. An odd byte count makes the last
// byte the low byte of a final code unit.
std::wstring ReadWide(const unsigned char* bytes, uint32_t count, bool keepOddByte) {
    std::wstring text;
    // Five bytes give three units with keepOddByte and two without. Adding 1 cannot wrap, since
    // only the name, at most 2048 bytes, is read that way.
    const uint32_t units = keepOddByte ? (count + 1) / 2 : count / 2;
    text.reserve(units);
    for (uint32_t i = 0; i < units; ++i) {
        const unsigned char low = bytes[2 * i];
        // For the third unit of five bytes the high byte would be at index 5, outside the field,
        // so it is taken as 0.
        const unsigned char high = (2 * i + 1 < count) ? bytes[2 * i + 1] : 0;
        const wchar_t unit = static_cast<wchar_t>(low | (high << 8));
        if (unit == L'\0') {
            break;
        }
        text.push_back(unit);
    }
    return text;
}

template <typename T>
T ReadScalar(const unsigned char* bytes) {
    T value;
    // Records follow each other without padding, so a value may start at any address; memcpy needs
    // no alignment. The caller must have checked that sizeof(T) bytes are there.
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

boost::any DecodeValue(int8_t code, const unsigned char* data, uint32_t dataLen) {
    switch (code) {
    case kPropertyTypeLong:
        // Data longer than the type is accepted and the surplus ignored: a long with 8 data bytes
        // takes the first 4.
        return ReadScalar<long>(data);
    case kPropertyTypeInt:
        return ReadScalar<int>(data);
    case kPropertyTypeShort:
        return ReadScalar<short>(data);
    case kPropertyTypeFloat:
        return ReadScalar<float>(data);
    case kPropertyTypeDouble:
        return ReadScalar<double>(data);
    case kPropertyTypeBool:
        return data[0] != 0;
    case kPropertyTypeString: {
        const void* nul = std::memchr(data, 0, dataLen);
        // The text ends at its first NUL or, without one, at the end of the data, so no terminator
        // is required.
        const size_t length = nul ? static_cast<const unsigned char*>(nul) - data : dataLen;
        return std::string(reinterpret_cast<const char*>(data), length);
    }
    case kPropertyTypeWString:
        // An odd trailing byte is not a whole code unit and is left out.
        return ReadWide(data, dataLen, false);
    case kPropertyTypeCharVector:
        return std::vector<char>(data, data + dataLen);
    case kPropertyTypeByteVector:
        return std::vector<unsigned char>(data, data + dataLen);
    default:
        return boost::any();
    }
}

}  // namespace

// With an 8-byte long, for instance, ReadScalar would read past the 4 bytes that FixedSize
// guarantees.
static_assert(sizeof(long) == 4 && sizeof(int) == 4 && sizeof(short) == 2 && sizeof(wchar_t) == 2,
              "the record format fixes these sizes");

bool WritePropertyRecord(const Property& property, std::vector<unsigned char>& out) {
    const size_t nameBytes = property.name.size() * 2;
    // The limit counts bytes, two per unit, so the longest name has 1024 units.
    if (nameBytes == 0 || nameBytes > kPropertyRecordMaxNameBytes) {
        return false;
    }
    int8_t code = 0;
    std::vector<unsigned char> data;
    if (!EncodeValue(property.value, code, data)) {
        return false;
    }
    // A three-unit name holding a long takes 12 + 6 + 1 + 4 = 23 bytes.
    std::vector<unsigned char> record(kPropertyRecordHeaderBytes + nameBytes + 1 + data.size());
    PutU32(&record[0], static_cast<uint32_t>(nameBytes));
    PutU32(&record[4], 1);
    PutU32(&record[8], static_cast<uint32_t>(data.size()));
    unsigned char* at = &record[kPropertyRecordHeaderBytes];
    for (wchar_t unit : property.name) {
        *at++ = static_cast<unsigned char>(unit & 0xFF);
        *at++ = static_cast<unsigned char>((unit >> 8) & 0xFF);
    }
    *at++ = static_cast<unsigned char>(code);
    std::memcpy(at, data.data(), data.size());
    out.swap(record);
    return true;
}

bool ReadPropertyRecord(const unsigned char* record, size_t available, Property& out, uint32_t& consumed) {
    // Stays 0 on the early failures, which tells the caller that there is no length to step over.
    consumed = 0;
    if (!record || available < kPropertyRecordHeaderBytes) {
        return false;
    }
    const uint32_t nameBytes = GetU32(record);
    const uint32_t typeLen = GetU32(record + 4);
    const uint32_t dataLen = GetU32(record + 8);
    if (dataLen == 0 || nameBytes == 0 || typeLen == 0 || nameBytes > kPropertyRecordMaxNameBytes ||
        typeLen > kPropertyRecordMaxTypeLen) {
        return false;
    }
    // 64-bit, so that a huge dataLen cannot wrap the sum.
    const uint64_t length = uint64_t{kPropertyRecordHeaderBytes} + nameBytes + typeLen + dataLen;
    if (length > available) {
        return false;
    }
    const unsigned char* nameField = record + kPropertyRecordHeaderBytes;
    const unsigned char* typeField = nameField + nameBytes;
    const unsigned char* data = typeField + typeLen;

    bool named = false;
    int8_t code = -1;
    if (typeLen == 1) {
        // Read as signed, so a byte of 0xFF becomes -1 and is treated as an unknown code.
        code = static_cast<int8_t>(typeField[0]);
        // A one-byte named record has an empty type text, which names nothing.
        named = (code == kPropertyTypeNamed);
    } else {
        named = true;
        const void* nul = std::memchr(typeField, 0, typeLen);
        // The type text may carry a terminator or not: "int" matches with a typeLen of 3, or of 4
        // with a NUL.
        const size_t textLength = nul ? static_cast<const unsigned char*>(nul) - typeField : typeLen;
        const std::string typeText(reinterpret_cast<const char*>(typeField), textLength);
        for (size_t i = 0; i < 10; ++i) {
            if (typeText == kPropertyNamedTypeTexts[i]) {
                code = kNamedTypeCodes[i];
                // Once matched, the record is handled just like one with a one-byte code, size
                // check included.
                named = false;
                break;
            }
        }
    }
    // An unmatched type text has no known size, so it skips this check and can still be stepped
    // over.
    if (!named && dataLen < FixedSize(code)) {
        return false;
    }

    // The output changes from here on, and the name is set even when the value is then left alone.
    out.name = ReadWide(nameField, nameBytes, true);
    consumed = static_cast<uint32_t>(length);
    // False with a non-zero consumed means that this record is unusable but the next one can be
    // reached.
    if (named) {
        return false;
    }
    if (code < kPropertyTypeLong || code > kPropertyTypeByteVector) {
        return true;  // unknown code: skipped
    }
    out.value = DecodeValue(code, data, dataLen);
    return true;
}
