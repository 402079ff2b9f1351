// The parser's operations on the upgrade-state and backup-state documents:
// the documents themselves are StateDocuments.h's; here they meet the
// parser's header records and lists.
#include <exception>

#include "common/service/StateDocuments.h"
#include "common/service/VelorParser.h"

namespace velor {

bool CVelorParser::WriteSetupInfoList(const std::filesystem::path& path, const _SETUPINFO& setup) {
  return statedoc::WriteSetupInfoList(path, setup);
}

bool CVelorParser::ReadSetupInfoList(const std::filesystem::path& path, const std::filesystem::path& card_root) {
  // Works on the instance that GetInstance returns; without one the document is not opened.
  CVelorParser* p = GetInstance();
  if (!p) return false;
  // Emptied first, so that the lists are empty after any failure.
  p->ClearSetupBackupList();
  p->ClearSetupDnList();
  p->ClearSetupInstList();
  try {
    // The lists are read into locals and moved over only after success, so a document that fails
    // halfway leaves the parser's lists empty. SetupXmlInfo does not have this cover: it is handed
    // to the reader directly.
    statedoc::SetupInfoLists lists;
    if (!statedoc::ReadSetupInfoList(path, p->SetupXmlInfo, lists, card_root)) return false;
    p->SetupBackupList = std::move(lists.backups);
    p->SetupDnList = std::move(lists.items);
    p->SetupInstList = std::move(lists.installs);
    return true;
  } catch (const std::exception&) {
    // Out of memory on a hostile document: a document that cannot be read.
    p->ClearSetupBackupList();
    p->ClearSetupDnList();
    p->ClearSetupInstList();
    return false;
  }
}

// Fills SetupXmlHeader, a record apart from the SetupXmlInfo of the full read, and leaves the
// setup lists alone, so a header can be looked at without losing what was read before.
bool CVelorParser::ReadSetupInfoHeader(const std::filesystem::path& path) {
  CVelorParser* p = GetInstance();
  if (!p) return false;
  try {
    return statedoc::ReadSetupInfoHeader(path, p->SetupXmlHeader);
  } catch (const std::exception&) {
    // Callers see one kind of failure: an exception becomes the same false as an unreadable
    // document.
    return false;
  }
}

bool CVelorParser::WriteBackupInfoList(const std::filesystem::path& path, const std::string& user_id,
                                       const std::string& product_code, const std::string& memory_size,
                                       const _SETUPINFO& setup, int32_t backup_done, const std::string& uuid) {
  // Filled by position, and the order differs from the parameters: uuid comes before backup_done
  // here. A change to BackupCaller's fields has to be followed in this line.
  const statedoc::BackupCaller caller{user_id, product_code, memory_size, uuid, backup_done};
  return statedoc::WriteBackupInfoList(path, caller, setup);
}

bool CVelorParser::ReadBackupInfoList(const std::filesystem::path& path) {
  CVelorParser* p = GetInstance();
  if (!p) return false;
  p->ClearBackupStateList();
  try {
    // Reads straight into the parser's record and list, without locals in between; that is why the
    // handler below clears the list again.
    return statedoc::ReadBackupInfoList(path, p->BackupStateInfo, p->BackupStateList);
  } catch (const std::exception&) {
    p->ClearBackupStateList();
    return false;
  }
}

bool CVelorParser::ReadBackupInfo(const std::vector<platform::XmlAttribute>& attrs, _BACKUPXMLINFO& out) {
  return statedoc::ReadBackupInfo(attrs, out);
}

bool CVelorParser::ReadInstallInfoDN(const std::vector<platform::XmlAttribute>& attrs, _SETUPINSTINFO_DN& out) {
  return statedoc::ReadInstallInfoDN(attrs, out);
}

bool CVelorParser::ReadInstallInfoINST(const std::vector<platform::XmlAttribute>& attrs, _SETUPINSTINFO_INST& out) {
  return statedoc::ReadInstallInfoINST(attrs, out);
}

bool CVelorParser::ReadInstallInfoINSTList(const std::vector<platform::XmlElement>& elements) {
  CVelorParser* p = GetInstance();
  // The null test comes first, so SetupInstList is not touched without an instance. This method
  // does not empty the list itself, unlike ReadSetupInfoList.
  return p && statedoc::ReadInstallInfoINSTList(elements, p->SetupInstList);
}

}  // namespace velor
