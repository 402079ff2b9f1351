/*
 * Checks XmlDocument::LoadUrl and FetchUrl against a LocalService running inside the test. Routes
 * are set up first, then the same URLs are loaded with good answers, error statuses, a cut
 * transfer and a stopped server. LoadUrl needs a successful status and a whole body, while
 * FetchUrl hands back status and body even for an error answer.
 */
#include <gtest/gtest.h>

#include "common/platform/text.h"
#include "common/platform/xml.h"
#include "tests/support/local_service.h"

namespace velor::platform {
namespace {

using velor::testing::Answer;
using velor::testing::Fault;
using velor::testing::JournalEntry;
using velor::testing::LocalService;

void Serve(LocalService& svc, std::string_view path, int status, std::string body) {
  // The handler owns its copy of the body, so it can answer again after Serve has returned.
  svc.Route("GET", path, [status, body = std::move(body)](const JournalEntry&) {
    Answer a;
    a.status = status;
    a.content_type = "text/xml";
    a.body = body;
    return a;
  });
}

TEST(XmlUrl, OnlyASuccessfulAnswerLoadsButTheBodyIsAlwaysThere) {
  LocalService svc;
  const std::string euc_kr = text::Utf8ToCp949("<?xml version=\"1.0\" encoding=\"euc-kr\"?><A v=\"한글\"/>");
  Serve(svc, "/ok.xml", 200, euc_kr);
  Serve(svc, "/error.xml", 500, euc_kr);
  Serve(svc, "/missing.xml", 404, "<A/>");

  XmlDocument doc;
  ASSERT_TRUE(doc.LoadUrl(svc.Url("/OK.xml"))) << doc.LastError();  // the host ignores case
  EXPECT_EQ(doc.Root().Attribute("v"), "한글");
  EXPECT_FALSE(doc.LoadUrl(svc.Url("/error.xml")));
  EXPECT_NE(doc.LastError().find("500"), std::string::npos);
  EXPECT_FALSE(doc.Root());
  EXPECT_FALSE(doc.LoadUrl(svc.Url("/missing.xml")));

  uint32_t status = 0;
  std::string body;
  // Returning 0 means that the transfer itself worked; the 500 is reported only through status.
  EXPECT_EQ(FetchUrl(svc.Url("/error.xml"), &status, &body), 0u);
  EXPECT_EQ(status, 500u);
  EXPECT_EQ(body, euc_kr);  // the bytes as they came
  EXPECT_NE(FetchUrl(svc.Url("/ok.xml"), &status, &body, 10), 0u);  // longer than allowed
}

TEST(XmlUrl, BrokenTransfersFailTheLoad) {
  LocalService svc;
  // The list grows past 20000 bytes so that the cut after 5000 falls well inside the body.
  std::string big = "<List>";
  while (big.size() < 20000) big += "<Navi Name=\"device\"/>";
  big += "</List>";
  Serve(svc, "/list.xml", 200, big);
  XmlDocument doc;
  svc.InjectFault("/list.xml", Fault::DropAfter(5000));
  EXPECT_FALSE(doc.LoadUrl(svc.Url("/list.xml")));
  EXPECT_NE(doc.LastError().find("12030"), std::string::npos) << doc.LastError();
  ASSERT_TRUE(doc.LoadUrl(svc.Url("/list.xml"))) << doc.LastError();  // the fault was for one request
  EXPECT_FALSE(doc.LoadUrl("not a url"));
  // The port is read before the stop, so that the last load goes to an address the service has
  // just given up.
  const uint16_t port = svc.port();
  svc.Stop();
  EXPECT_FALSE(doc.LoadUrl("http://127.0.0.1:" + std::to_string(port) + "/list.xml"));
  EXPECT_FALSE(doc.LastError().empty());
}

}  // namespace
}  // namespace velor::platform
