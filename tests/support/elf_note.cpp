/*
 * Puts together in memory the bytes of a small ARM shared object: the ELF header, one program
 * header and then the note, which so starts at 52 + 32 = 84.
 */
#include "tests/support/elf_note.h"

#include <elf.h>

#include <cstring>

namespace velor::testing {

std::string Elf32WithNote(const std::string& desc, uint32_t type) {
  std::string note;
  auto put32 = [&](uint32_t v) { note.append(reinterpret_cast<const char*>(&v), 4); };
  // The name size counts the closing zero, 5 + 1 = 6, while the name itself is padded to 8 bytes
  // so that the payload starts on a 4-byte boundary.
  put32(6);
  put32(static_cast<uint32_t>(desc.size()));
  put32(type);
  note.append("Velor\0\0\0", 8);
  note += desc;
  while (note.size() % 4) note += '\0';
  Elf32_Ehdr e{};
  std::memcpy(e.e_ident, ELFMAG, SELFMAG);
  e.e_ident[EI_CLASS] = ELFCLASS32;
  e.e_ident[EI_DATA] = ELFDATA2LSB;
  e.e_ident[EI_VERSION] = EV_CURRENT;
  e.e_type = ET_DYN;
  e.e_machine = EM_ARM;
  e.e_version = EV_CURRENT;
  e.e_phoff = sizeof e;
  e.e_ehsize = sizeof e;
  e.e_phentsize = sizeof(Elf32_Phdr);
  e.e_phnum = 1;
  Elf32_Phdr p{};
  p.p_type = PT_NOTE;
  p.p_offset = sizeof e + sizeof p;
  // Taken after the padding, so a 5-byte payload counts as 8 here while the note's own size field
  // keeps 5.
  p.p_filesz = static_cast<uint32_t>(note.size());
  std::string out(reinterpret_cast<const char*>(&e), sizeof e);
  out.append(reinterpret_cast<const char*>(&p), sizeof p);
  return out + note;
}

std::string VersionPayload(std::initializer_list<uint16_t> numbers, const std::string& texts) {
  std::string d;
  for (uint16_t n : numbers) d.append(reinterpret_cast<const char*>(&n), 2);
  return d + texts;
}

std::string ElfWithVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  return Elf32WithNote(VersionPayload({a, b, c, d, a, b, c, d}, ""));
}

}  // namespace velor::testing
