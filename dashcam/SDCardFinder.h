// Finds the dashcam's card among the volumes (exactly one usable card with
// some free space, asking the member through the message box otherwise) and
// reads the dashcam's settings file setting/setup.cfg and the date of the
// safety data from it. What it reads is merged into CBlackBoxInfo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dashcam/DashcamRecords.h"

namespace velor::camwarden {

class CSDCardFinder {
 public:
  static constexpr uint32_t kMinCardMB = 50;   // a card is larger than this
  static constexpr uint32_t kMinFreeMB = 20;   // and has more than this free
  static constexpr const char* kFixedCardLabel = "VILIV P2";
  static constexpr const char* kSetupFile = "setting/setup.cfg";
  static constexpr size_t kSetupMinBytes = 42;

  static CSDCardFinder* GetInstance();
  static void ReleaseInstance();

  // 1 a card was found (whatever its settings file held), 0 the member gave
  // up or no card was accepted.
  int FindCardAndReadSetup();
  // 1 card found and stored, 0 no card, 2 the member chose 취소.
  int FindCard();
  // 1 read and complete; -1 missing or not openable; -2 shorter than 42
  // bytes; -5 model, device name or version empty. The record read is merged
  // whatever the result.
  int ReadSetupCfg(const std::string& root, const std::string& relative);
  // 1 date read and merged; -3 missing, not openable or not one plain file
  // name; -4 shorter than 7 bytes. The file lies in folder below the card's
  // root (empty: the root itself); root is what the read is confined to, so
  // a folder that is a link leading off the card is not read through.
  int ReadDbDate(const std::string& root, const std::string& file_name, const std::string& folder = {});

  // Whether the card holds its card program: a file of that name (in any
  // case) in the card's root, reached from the root without following a
  // link.
  bool HoldsCardProgram() const;
  static constexpr const char* kCardProgram = "Cardlift";
  static constexpr const char* kCardProgramExe = "Cardlift.exe";

  const std::string& GetCardRoot() const { return card_.RootPath; }
  const _CARDDRIVEINFO& GetCard() const { return card_; }
  static std::string CapacityLabel(uint32_t total_mb);

  // The settings file's bytes as the C run-time reads them in text mode
  // (CR LF as LF, 0x1A ends the data), taken apart by its two layouts: -5
  // when model, device name or version is empty, else 1. The file's raw
  // length is checked by the caller.
  static int DecodeSetupCfg(std::string_view raw, _CARDSETUPINFO& out);
  // "V" and "K7_" removed from a firmware version.
  static std::string CleanVersion(std::string version);

 private:
  _CARDDRIVEINFO card_;
  static std::unique_ptr<CSDCardFinder> instance_;
};

}  // namespace velor::camwarden
