/*
 * Tests EventLog, a singleton that writes INFO lines through the global logger for request and
 * response events on known API paths under its base URL. The fixture points g_logger at a
 * FileLogger in a temporary directory and re-initialises the singleton with a loopback base, so
 * each test starts from that base. messages() then reads every log file and keeps the function
 * name and the text of each event line. The tests cover ignored URLs, how request parameters are
 * described, deciphering with a key whose terminator is counted, response lines, the line prefix,
 * and moving to another base URL.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "kx_common/log/event_log.h"
#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "support/temp_dir.h"

namespace sh = kx_common::string_helper;
using kx_common::EventLog;

namespace {

// The event paths are matched under this base. A known path under any other base, or with a query
// string, writes nothing.
constexpr char kBase[] = "http://127.0.0.1:18790/";

class EventLogTest : public ::testing::Test {
 protected:
  // The level kAll lets INFO lines through. g_logger is set before Init, so every event in the
  // test reaches this fixture's file.
  EventLogTest() : logger_(L"divedezavaduded", dir_.wide("ev_log")) {
    logger_.set_level(static_cast<std::int32_t>(kx_common::LogLevel::kAll));
    kx_common::g_logger = &logger_;
    EventLog::Instance().Init(kBase);
  }
  // The singleton outlives the fixture, so the global pointer is cleared before logger_ is
  // destroyed.
  ~EventLogTest() override { kx_common::g_logger = nullptr; }

  // The messages written so far, each with the function field that preceded it.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string text = test_support::read_file(entry.path());
      // Group 1 is the function name and group 3 is the text up to the CR, which matches lines
      // that end in CRLF.
      std::regex field("\\[(EventLog::Curl(Req|Rsp)Event)\\]\\[[0-9]+\\] (.*)\r");
      for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it)
        out.push_back((*it)[1].str() + " " + (*it)[3].str());
    }
    return out;
  }

  static std::string url(const char* path) { return std::string(kBase) + path; }

  // dir_ is declared before logger_, so the directory exists when logger_ is built from
  // dir_.wide("ev_log").
  test_support::TempDir dir_{"eventlog"};
  kx_common::FileLogger logger_;
};

}  // namespace

TEST_F(EventLogTest, UnknownUrlsWriteNothing) {
  auto& log = EventLog::Instance();
  // A skin package download, a known path with a query string, and a known
  // path on another base URL.
  for (const std::string& u : {std::string("http://cdn.example.com/skin/pack_1.zip"),
                               url("api/order/create?id=1"),
                               std::string("https://ops.elsewhere.test/api/order/create")}) {
    log.CurlReqEvent(u, "", nullptr);
    // These calls use the same response forms as the known-path tests below, so the silence here
    // comes from the URL alone.
    log.CurlRspEvent(u, "Get接口不输出具体内容,根据curl的返回值判断是否正常", nullptr, 0);
    log.CurlRspEvent(u, "body", nullptr, 7);
  }
  EXPECT_TRUE(messages().empty());
}

// The lines must come out in call order and one per call, which the size check and the indexed
// comparison below enforce.
TEST_F(EventLogTest, RequestLinesByKind) {
  struct Case { const char* path; std::string params; const char* line; };
  const Case cases[] = {
      // Kind without decoding.
      {"api/order/create", "{\"id\":1}", "[请求接口(create):(创建订单)] 参数:{\"id\":1}"},
      // The heartbeat has a kind but no name.
      {"api/heartbeat/ping", "", "[请求接口(ping):()] 参数:"},
      // Login result: the text of "login_result".
      {"api/user/login/result", "{\"login_result\":3}",
       "[请求接口(result):(登录结果上报)] 账号已被冻结，参数:{\"login_result\":3}"},
      // A missing member reads as 0.
      {"api/user/login/result", "{}", "[请求接口(result):(登录结果上报)] 成功，参数:{}"},
      // A code without a text gives no description.
      {"api/user/login/result", "{\"login_result\":99999}",
       "[请求接口(result):(登录结果上报)] 参数:{\"login_result\":99999}"},
      // Parameters that are not JSON give no description.
      {"api/user/login/result", "login_result=3", "[请求接口(result):(登录结果上报)] 参数:login_result=3"},
      // Login step: the text of "result_ext".
      {"api/user/login/step", "{\"result_ext\":-1,\"login_result\":0}",
       "[请求接口(step):(登录步骤上报)] 未知错误，参数:{\"result_ext\":-1,\"login_result\":0}"},
      // Login time: the step's name and the time.
      {"api/user/login/time", "{\"step\":1003,\"time\":250}",
       "[请求接口(time):(登录耗时上报)] 提交账号密码耗时:250，参数:{\"step\":1003,\"time\":250}"},
      // A step without a name shows its number.
      {"api/user/login/time", "{\"step\":77,\"time\":5}",
       "[请求接口(time):(登录耗时上报)] 77耗时:5，参数:{\"step\":77,\"time\":5}"},
      // Percent signs in the parameters are text, not format.
      {"api/order/query", "q=%s%d%n", "[请求接口(query):(订单查询)] 参数:q=%s%d%n"},
  };
  for (const auto& c : cases) EventLog::Instance().CurlReqEvent(url(c.path), c.params, nullptr);
  auto got = messages();
  // Every case, the nameless heartbeat included, must produce exactly one request line.
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], std::string("EventLog::CurlReqEvent ") + cases[i].line) << cases[i].path;
}

TEST_F(EventLogTest, EncipheredParametersAreDecipheredWithTheKeysTerminatorCounted) {
  const char* key = "3f9a1c7e";
  const std::string json = "{\"login_result\":110}";
  // The cipher key length is strlen + 1, which counts the terminating NUL. CurlReqEvent gets only
  // the C string and must decipher with that same length.
  const std::string hex = sh::encrypt_to_hex(json.c_str(), json.size(), key, std::strlen(key) + 1);
  EventLog::Instance().CurlReqEvent(url("api/user/login/result"), hex, key);
  // An empty key means plain parameters.
  EventLog::Instance().CurlReqEvent(url("api/user/login/result"), json, "");
  auto got = messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "EventLog::CurlReqEvent [请求接口(result):(登录结果上报)] 认证失败，参数:" + json);
  // The enciphered and plain forms must describe identically, so the deciphered text equals the
  // JSON.
  EXPECT_EQ(got[1], got[0]);
}

TEST_F(EventLogTest, ResponseLines) {
  auto& log = EventLog::Instance();
  const char* key = "k3y";
  const std::string secret = "{\"code\":500}";
  const std::string hex = sh::encrypt_to_hex(secret.c_str(), secret.size(), key, std::strlen(key) + 1);
  // Code 0 with this marker text gives a line with only the curl code and no content.
  log.CurlRspEvent(url("api/order/create"), "Get接口不输出具体内容,根据curl的返回值判断是否正常", nullptr, 0);
  log.CurlRspEvent(url("api/order/create"), "timed out", nullptr, 28);
  log.CurlRspEvent(url("api/defence/report"), hex, key, 22);              // deciphered
  // A body that already parses as JSON is logged as is, even though a key was given.
  log.CurlRspEvent(url("api/defence/report"), "{\"plain\":1}", key, 22);  // JSON: taken unchanged
  log.CurlRspEvent(url("api/heartbeat/ping"), "x", nullptr, 7);           // no name: no line
  auto got = messages();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "EventLog::CurlRspEvent [接口响应(create):(创建订单)]curl错误码:0");
  EXPECT_EQ(got[1], "EventLog::CurlRspEvent [接口响应(create):(创建订单)]curl错误码:28，内容: timed out");
  EXPECT_EQ(got[2], "EventLog::CurlRspEvent [接口响应(report):(防护结果上报)]curl错误码:22，内容: " + secret);
  EXPECT_EQ(got[3], "EventLog::CurlRspEvent [接口响应(report):(防护结果上报)]curl错误码:22，内容: {\"plain\":1}");
}

// The line carries the logger's name, the INFO level, the source file and the function, in that
// order.
TEST_F(EventLogTest, LinesAreInfoLinesFromTheEventLogSource) {
  EventLog::Instance().CurlReqEvent(url("api/heartbeat/ping"), "", nullptr);
  std::string text;
  for (auto& entry : std::filesystem::directory_iterator(dir_.path())) text += test_support::read_file(entry.path());
  EXPECT_TRUE(std::regex_search(text, std::regex("^\\[divedezavaduded\\]\\[ INFO\\].*\\[event_log\\.cpp\\]"
                                                 "\\[EventLog::CurlReqEvent\\]")))
      << text;
}

TEST_F(EventLogTest, ReInitialisingForAnotherBaseUrlMovesEveryRow) {
  // After the second Init, only the new base matches, so the event on the old base writes nothing.
  EventLog::Instance().Init("https://ops.other.test/");
  EventLog::Instance().CurlReqEvent(url("api/order/create"), "", nullptr);
  EventLog::Instance().CurlReqEvent("https://ops.other.test/api/order/create", "", nullptr);
  auto got = messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "EventLog::CurlReqEvent [请求接口(create):(创建订单)] 参数:");
}
