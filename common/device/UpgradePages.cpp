/*
 * Keeps one process-wide pointer to the workflow's pages, stored and loaded atomically, without
 * owning it.
 */
#include "common/device/UpgradePages.h"

#include <atomic>

namespace velor {

namespace {
std::atomic<IUpgradePages*> g_pages{nullptr};
}

void SetUpgradePages(IUpgradePages* pages) { g_pages.store(pages); }
IUpgradePages* GetUpgradePages() { return g_pages.load(); }

}  // namespace velor
