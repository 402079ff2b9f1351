/*
 * Builds the addresses of the member pages, hands them to a page opener, and ends the web session
 * at logout. The home, edit and login pages pass through BuildMemberPageUrl, which decides from
 * the session whether the target is opened plain or with member data added; the join page skips
 * that step. The session's end is split so that the request works on a ticket string alone and
 * only ApplyWebSessionEnd writes to the session.
 */
#include "launcher/MemberPages.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "common/platform/http.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/service/FileDownloader.h"  // QueryValue
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"
#include "launcher/LauncherContext.h"

namespace velor::launcher {

std::string MemberHomeUrl() { return ServerTable::Current().WebHost() + kMemberHomePath; }
std::string EditMemberUrl() { return ServerTable::Current().MemberSiteSecure() + kEditMemberPath; }
std::string JoinMemberUrl() { return ServerTable::Current().MemberSite() + "/?f=W0010"; }
std::string HomePageUrl() { return ServerTable::Current().WebHostSecure() + "/"; }

std::string BuildMemberPageUrl(const std::string& target, bool secure, const CMemberSession& session) {
  // The match is exact: both the empty text of a new session and the "false" left after a logout
  // give the plain target.
  if (session.web_session != "True") return target;
  const auto parts = platform::http::CrackUrl(target);
  if (!parts) return target;
  if (target == EditMemberUrl()) {
    // Scheme, host and port come from the target itself, so `secure` plays no part for this page.
    // The port is always written out.
    const std::string address = text::Format(parts->secure ? "https://%s:%ld%s" : "http://%s:%ld%s",
                                             parts->host.c_str(), static_cast<long>(parts->port),
                                             parts->object_path.c_str());
    return address + "?ismanager=y&id=" + QueryValue(session.user_id);
  }
  // The ticket travels to the secure host only.
  return ServerTable::Current().WebHostSecure() + kSignOnPath + "?ticket=" + QueryValue(session.ticket) +
         "&moveTo=" + QueryValue(parts->object_path) + "&isSecure=" + (secure ? "true" : "false");
}

namespace {

bool OnPath(const char* program) {
  // Without PATH the stream is empty and the answer is false. Empty entries are skipped, so the
  // current folder is not searched for them.
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

class DesktopOpener : public IPageOpener {
 public:
  bool HasDefaultBrowser() override {
    // A non-empty variable is enough; its value is not checked here.
    for (const char* name : {"BROWSER", "VELOR_DESKTOP_OPENER"})
      if (const char* v = std::getenv(name); v && *v) return true;
    return OnPath("xdg-open");
  }
  bool Open(const std::string& url) override { return platform::OpenWithDesktop(url); }
};

}  // namespace

IPageOpener& DesktopPageOpener() {
  static DesktopOpener opener;
  return opener;
}

bool OpenMemberHome(const CMemberSession& session, IPageOpener& opener) {
  return opener.Open(BuildMemberPageUrl(MemberHomeUrl(), false, session));
}

bool OpenEditMember(const CMemberSession& session, IPageOpener& opener) {
  return opener.Open(BuildMemberPageUrl(EditMemberUrl(), true, session));
}

bool OpenJoinMember(IPageOpener& opener) { return opener.Open(JoinMemberUrl()); }

std::string LoginHomePageUrl(const CMemberSession& session) {
  return BuildMemberPageUrl(HomePageUrl() + "?code=manager", false, session);
}

bool OpenHomePage(const CMemberSession& session, IPageOpener& opener) {
  if (!opener.HasDefaultBrowser()) return false;  // silently, as without a browser
  return opener.Open(LoginHomePageUrl(session));
}

int RequestWebSessionEnd(std::string& ticket) {
  const std::string page = ServerTable::Current().WebHostSecure() + kSessionEndPath;
  STARTDECK_TRACE("EndWebSession " + page);  // never the ticket
  // The address is complete before the call starts, so emptying `ticket` during the call cannot
  // change what is sent.
  return CVelorParser::CheckTicketStatus(page + "?ticket=" + QueryValue(ticket), ticket) ? 1 : 0;
}

void ApplyWebSessionEnd(CMemberSession& session, const std::string& ticket) {
  session.ticket = ticket;
  session.web_session = "false";
  session.session_field10.clear();
}

int EndWebSession(CMemberSession& session) {
  // The request gets a copy: when it fails, the session keeps its ticket and its "True", and the
  // end can be asked for again.
  std::string ticket = session.ticket;
  if (!RequestWebSessionEnd(ticket)) return 0;
  ApplyWebSessionEnd(session, ticket);
  return 1;
}

}  // namespace velor::launcher
