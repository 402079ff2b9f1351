// The member pages of the maker's sites, opened in the user's browser, the
// single sign-on address that carries the web session's ticket, and the end
// of that session at logout.
#pragma once

#include <string>

#include "launcher/MemberSession.h"

namespace velor::launcher {

constexpr const char* kMemberHomePath = "/Members";
constexpr const char* kSignOnPath = "/Members/Gate/LoginWithTicket";
constexpr const char* kSessionEndPath = "/Members/Gate/Terminate";
constexpr const char* kEditMemberPath = "/Account/ShowEditLogin";

std::string MemberHomeUrl();  // web host, /Members
std::string EditMemberUrl();  // member site, https, port 446
std::string JoinMemberUrl();  // member site root, "?f=W0010"
std::string HomePageUrl();    // web host root, https
// The page after a login: the web host's root with "?code=manager", through
// the single sign-on when the login opened a web session.
std::string LoginHomePageUrl(const CMemberSession& session);

// The address to open for a target page: the target itself without a web
// session ("True"); the member-info page with "?ismanager=y&id=<user>"; any
// other page through the single sign-on page with the ticket. Every value is
// percent-encoded.
std::string BuildMemberPageUrl(const std::string& target, bool secure, const CMemberSession& session);

// Opens web pages in the desktop's browser (http and https only).
class IPageOpener {
 public:
  virtual ~IPageOpener() = default;
  virtual bool HasDefaultBrowser() = 0;
  virtual bool Open(const std::string& url) = 0;
};
// The desktop's: xdg-open, with the default browser of the desktop's
// settings (or $BROWSER).
IPageOpener& DesktopPageOpener();

// Commands 2003, 2004 and 2017: the page, through the sign-on where it applies.
bool OpenMemberHome(const CMemberSession& session, IPageOpener& opener);
bool OpenEditMember(const CMemberSession& session, IPageOpener& opener);
bool OpenJoinMember(IPageOpener& opener);
// After a good login: the login's home page, only when a default browser
// exists.
bool OpenHomePage(const CMemberSession& session, IPageOpener& opener);

// Ends the web session at logout: asks the session end page with the ticket;
// when its answer was read the flag becomes "false" and field 10 empty (the
// ticket too when the page said "True"). 1 when the answer was read.
int EndWebSession(CMemberSession& session);
// The two halves of it, for a window that asks the page on a worker: the
// request (any thread, on a copy of the ticket that it may empty) and what a
// read answer changes in the session (the window's thread).
int RequestWebSessionEnd(std::string& ticket);
void ApplyWebSessionEnd(CMemberSession& session, const std::string& ticket);

}  // namespace velor::launcher
