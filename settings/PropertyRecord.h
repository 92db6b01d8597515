#pragma once
// The property record: the stored binary form of one Property, kept back to
// back (no header, count, padding or terminator) in REG_BINARY registry values
// and in shared blocks that an outside tuning tool reads and writes. The layout
// is fixed; all integers little-endian:
//
//   offset 0   u32 nameBytes   1..2048, the name field's length
//   offset 4   u32 typeLen     1..1024; the writer always writes 1
//   offset 8   u32 dataLen     at least 1
//   offset 12  name            UTF-16LE code units, no terminator
//   then       type            typeLen 1: a type code byte (below);
//                              typeLen >= 2: the value type's name as narrow
//                              text (a "named record"; read, never written)
//   then       data            the value
//
// Records come from other processes: the reader checks every length against
// the end of the buffer it is given.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "settings/KORPropertySet.h"

// Type codes of a one-byte type field (read as a signed byte).
enum PropertyTypeCode : int8_t {
    kPropertyTypeLong = 0,        // 4 bytes, two's complement
    kPropertyTypeInt = 1,         // 4 bytes, two's complement
    kPropertyTypeShort = 2,       // 2 bytes, two's complement
    kPropertyTypeFloat = 3,       // 4 bytes, IEEE single
    kPropertyTypeDouble = 4,      // 8 bytes, IEEE double
    kPropertyTypeBool = 5,        // 1 byte; any non-zero byte reads as true
    kPropertyTypeString = 6,      // std::string, its bytes
    kPropertyTypeWString = 7,     // std::wstring, UTF-16LE code units
    kPropertyTypeCharVector = 8,  // std::vector<char>
    kPropertyTypeByteVector = 9,  // std::vector<unsigned char>
    kPropertyTypeNamed = 10,      // never written: the type field names the type
};

constexpr uint32_t kPropertyRecordHeaderBytes = 12;
constexpr uint32_t kPropertyRecordMaxNameBytes = 2048;
constexpr uint32_t kPropertyRecordMaxTypeLen = 1024;

// out becomes exactly the property's record. False, out untouched, when the
// property has no record form: a value outside the ten types, an empty value,
// empty data (empty text or vector), or a name that the reader would reject
// (empty, or longer than 2048 bytes).
[[nodiscard]] bool WritePropertyRecord(const Property& property, std::vector<unsigned char>& out);

// Reads the record at `record`, of which `available` bytes belong to the
// buffer. A bad header, a record that does not lie wholly within the buffer,
// or fixed-size data shorter than its type: false, consumed 0, out untouched.
// A named record whose type text names none of the ten types: false, consumed
// the record length, out.value untouched. An unknown type code: true, the
// record consumed, out.value not set. Otherwise true, consumed the record
// length, out holds name and value.
[[nodiscard]] bool ReadPropertyRecord(const unsigned char* record, size_t available, Property& out, uint32_t& consumed);

// The type texts of named records, in the writer's type order (int, long,
// short, float, double, bool, std::wstring, std::string, std::vector<char>,
// std::vector<unsigned char>). They are the Microsoft compiler's run-time type
// names, the spelling the tuning tool writes.
extern const char* const kPropertyNamedTypeTexts[10];
