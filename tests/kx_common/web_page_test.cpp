/*
 * Checks that open_web_page hands a web address to the opener as a single argument and refuses
 * anything else with a logged error, using a fake opener that records what it receives and a log
 * capture.
 */
#include <gtest/gtest.h>

#include "kx_common/process/web_page.h"
#include "support/fake_url_opener.h"
#include "support/log_capture.h"

namespace ph = kx_common::process_helper;

TEST(WebPage, OpensWebAddressesAsOneArgumentOfTheOpener) {
  test_support::FakeUrlOpener opener;
  // Blanks, quotes and shell characters stay inside the one argument.
  const std::wstring url = L"https://example.com/customer/?tenantID=1&channelType=2 \"$(x)\";y";
  EXPECT_TRUE(ph::open_web_page(url));
  // The recorded argument equals the whole address followed by one newline, so nothing split it at
  // blanks, quotes or shell characters.
  EXPECT_EQ(opener.Opened(), "https://example.com/customer/?tenantID=1&channelType=2 \"$(x)\";y\n");
}

TEST(WebPage, RefusesWhatIsNotAWebAddress) {
  test_support::FakeUrlOpener opener;
  test_support::LogCapture log;
  for (const wchar_t* url : {L"", L"file:///etc/passwd", L"--help", L"/usr/bin/id", L"ftp://example.com/",
                             L"javascript:alert(1)", L" https://example.com/"}) {
    EXPECT_FALSE(ph::open_web_page(url));
  }
  // Seven inputs, seven error lines; even a single leading blank before a valid address leads to
  // refusal.
  EXPECT_EQ(log.count("ERROR", "not a web address"), 7);
}
