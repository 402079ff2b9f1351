// Version resources (GetFileVersionInfo, VerQueryValue) of the suite's
// programs and libraries.
//
//   if (auto v = ReadFileVersionInfo(ProgramFolder() / "libScrambit.so")) {
//     v->file_version      // {1, 0, 0, 8}
//     v->file_version_text // "1, 0, 0, 8"
//   }
//
// Each binary carries its four version numbers and its version texts in an ELF
// note (section ".note.velor.version", owner "Velor"), written at build time by
// the CMake function velor_version_note(<target> [VERSION a.b.c.d]
// [PRODUCT_VERSION ..] [DESCRIPTION ..] [PRODUCT_NAME ..] [COMPANY_NAME ..])
// from the project's VERSION unless the target overrides it. The reader checks
// every offset against the file (hostile files): a file without the note, not
// ELF, or damaged reads as nullopt, the way a file without a version resource
// reads on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velor::platform {

struct FileVersionInfo {
  std::array<uint16_t, 4> file_version{};     // dwFileVersionMS/LS as four numbers
  std::array<uint16_t, 4> product_version{};
  // The string table: "FileVersion", "ProductVersion", "ProductName",
  // "CompanyName", "FileDescription" (and any further texts).
  std::map<std::string, std::string> strings;

  uint32_t FileVersionMS() const { return (uint32_t{file_version[0]} << 16) | file_version[1]; }
  uint32_t FileVersionLS() const { return (uint32_t{file_version[2]} << 16) | file_version[3]; }
  uint32_t ProductVersionMS() const { return (uint32_t{product_version[0]} << 16) | product_version[1]; }
  uint32_t ProductVersionLS() const { return (uint32_t{product_version[2]} << 16) | product_version[3]; }
  // A text of the string table, "" when missing.
  std::string String(std::string_view key) const;
};

// "1, 0, 0, 8" (separator ", ") or "1.0.0.8" (separator ".").
std::string FormatVersion(const std::array<uint16_t, 4>& v, std::string_view separator = ", ");

std::optional<FileVersionInfo> ReadFileVersionInfo(const std::filesystem::path& path);

// The note's layout, shared by the reader and the generator.
constexpr uint32_t kVersionNoteType = 0x56455231;  // "VER1"
constexpr const char* kVersionNoteOwner = "Velor";
constexpr const char* kVersionNoteSection = ".note.velor.version";

}  // namespace velor::platform
