/*
 * Runs a list's downloads one at a time through the shared engine, turns each outcome into
 * Camwarden's numbers, and keeps a separate stopwatch of tick spans. The caller sets a request
 * first; Download then fills in its progress fields, picks the Referer and passes the stop and
 * pause flags on. The engine's result and last HTTP status go through CamwardenCodeOf on the way
 * back. The stopwatch and the downloader share no state, so the caller has to start and stop a
 * slot around the transfer itself.
 */
#include "dashcam/CamwardenTransfer.h"

#include "common/platform/clock.h"
#include "common/platform/http.h"
#include "common/platform/text.h"

namespace velor::camwarden {

namespace http = platform::http;

int32_t CamwardenCodeOf(int32_t engine_result, uint32_t status) {
  switch (engine_result) {
    case kDownloadOk: return kCwOk;
    case kDownloadNotFound: return kCwNotFound;
    case kDownloadWriteFailed: return kCwWriteFailed;
    case kDownloadSendFailed: return kCwSendTimeout;
    case kDownloadStopped: return kCwStopped;
    case kDownloadNoSession: return kCwNoSession;
    case kDownloadNoConnection: return kCwNoConnection;
    case kDownloadOpenRequestFailed: return kCwOpenRequestFailed;
    case kDownloadHostUnreachable: return kCwSendFailed;
    case kDownloadStatusUnreadable: return kCwStatusUnreadable;
    case kDownloadOtherStatus: return status == 401 || status == 407 ? kCwStatusUnreadable : kCwOtherStatus;
    case kDownloadFileInUse: return kCwFileInUse;
    case kDownloadFolderMissing: return kCwFolderMissing;
    case kDownloadFileOpenFailed: return kCwFileOpenFailed;
    case kDownloadConnectionBroken: return kCwConnectionBroken;
    case kDownloadReadFailed: return kCwReadFailed;
    case kDownloadForbidden: return kCwForbidden;
    case kDownloadLengthMismatch: return kCwLengthMismatch;
    // A result without a case of its own becomes 7020, so an unknown engine code never passes for
    // success.
    default: return kCwOtherStatus;
  }
}

// Slot numbers are not array indexes: 1 is missing, so slot 4 lives in slots_[3]. The null
// returned for other numbers is what lets the callers ignore them.
CTransferTimer::Slot* CTransferTimer::At(int slot) {
  switch (slot) {
    case 0: return &slots_[0];
    case 2: return &slots_[1];
    case 3: return &slots_[2];
    case 4: return &slots_[3];
    default: return nullptr;
  }
}

const CTransferTimer::Slot* CTransferTimer::At(int slot) const {
  return const_cast<CTransferTimer*>(this)->At(slot);
}

void CTransferTimer::Reset() { slots_ = {}; }

void CTransferTimer::Clear(int slot) {
  if (Slot* s = At(slot)) *s = Slot{};
}

// Starting a running slot moves its stamp and drops the span so far; the total stays, so Clear
// must come first for a fresh measurement.
void CTransferTimer::Start(int slot) {
  if (Slot* s = At(slot)) {
    s->start = platform::GetTickCount();
    s->running = true;
  }
}

void CTransferTimer::Stop(int slot) {
  Slot* s = At(slot);
  if (!s || !s->running) return;
  // Unsigned: a tick count that wrapped between start and stop still gives
  // the right span.
  s->total += platform::GetTickCount() - s->start;
  s->start = 0;
  s->running = false;
}

std::string CTransferTimer::GetSecondsText(int slot) const {
  const Slot* s = At(slot);
  // A slot still in its first run has total 0 and gives "", while a stopped total of 999 ms gives
  // "0".
  if (!s || s->total == 0) return {};
  return text::Format("%lu", static_cast<unsigned long>(s->total / 1000));
}

uint32_t CTransferTimer::GetTotal(int slot) const {
  const Slot* s = At(slot);
  return s ? s->total : 0;
}

CCamwardenDownloader::CCamwardenDownloader() {
  engine_.user_agent = kAgent;
  engine_.timeout_ms = kTimeoutMs;
  engine_.read_size = kChunk;
  engine_.open_folder = 0;
  // An item that cannot be had ends with its code, which the completion
  // dialog shows; a box here would hold the list's worker until answered.
  engine_.ask_on_refusal = false;
}

void CCamwardenDownloader::AddExpectedTotal(uint64_t bytes) {
  engine_.AddExpectedTotal(static_cast<int64_t>(bytes));
}

int32_t CCamwardenDownloader::Download(const std::atomic<int32_t>* stop, const std::atomic<int32_t>* pause) {
  DownloadRequest* request = engine_.request();
  if (!request) return kCwFileOpenFailed;
  request->list_percent = 1;
  request->byte_report = 0;
  // Chosen anew for each download because the engine is reused: a Referer left from the previous
  // item could otherwise go to another host.
  engine_.referrer = ReferrerFor(request->url, ServerTable::Current());
  const int32_t rc = engine_.Download(stop, pause, 1);
  return CamwardenCodeOf(rc, engine_.last_status());
}

std::string CCamwardenDownloader::ReferrerFor(const std::string& url, const ServerTable& servers) {
  const auto target = http::CrackUrl(url);
  if (!target) return {};
  for (const std::string& base : servers.Values("Download")) {
    if (base.empty()) continue;
    const auto host = http::CrackUrl(base);
    // Both parts must match: the same host name on port 8080 instead of a listed 80 gets no
    // Referer.
    if (host && text::EqualsNoCase(host->host, target->host) && host->port == target->port) {
      std::string domain = servers.WebHost();
      if (!domain.empty() && domain.back() != '/') domain.push_back('/');
      return domain;
    }
  }
  return {};
}

}  // namespace velor::camwarden
