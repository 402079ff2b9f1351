// Small ELF files made by hand that carry a version note, for tests of what
// reads version notes (the reader itself, update lists).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace velor::testing {

// A 32-bit ELF file with the note only in a PT_NOTE segment (no section
// headers), as a stripped device-side library can be; `desc` is the note's
// payload and `type` its type (the version note's type by default).
std::string Elf32WithNote(const std::string& desc, uint32_t type = 0x56455231);
// A version note payload: file and product numbers, then the texts.
std::string VersionPayload(std::initializer_list<uint16_t> numbers, const std::string& texts);
// A file whose note carries the four numbers as both versions.
std::string ElfWithVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

}  // namespace velor::testing
