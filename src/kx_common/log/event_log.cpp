/*
 * Turns HTTP exchanges with the client's known interfaces into INFO log lines. Init fills four
 * maps from the constant tables below, keying interfaces by base URL plus path. CurlReqEvent finds
 * the URL's kind and name, deciphers the parameters when a key is given, and for the three login
 * kinds parses them as JSON to add a result text or a step timing. CurlRspEvent writes the
 * transfer result and, only on failure, the content. Both swallow every exception.
 */
#include "kx_common/log/event_log.h"

#include <json/json.h>

#include <cstring>

#include "kx_common/log/logger.h"
#include "kx_common/other/string_helper.h"
#include "kx_common/settings/client_settings.h"
#include "kx_common/settings/json_member.h"

namespace kx_common {
namespace {

namespace sh = string_helper;

// Kinds whose request parameters are decoded into a short description.
constexpr int kKindLoginResult = 2;  // "login_result" -> result text
constexpr int kKindLoginStep = 4;    // "result_ext" -> result text
constexpr int kKindLoginTime = 5;    // "step" name and "time"

// One known interface. The kind selects how CurlReqEvent describes the parameters, and the name is
// what both events show.
struct InterfaceRow {
  const char* path;  // appended to the operations base URL
  int kind;
  const char* name;  // nullptr: the interface has a kind but no name
};

// The client's interfaces on the operations service. The launcher itself
// requests none of them; the rows make the client's exchanges readable when
// they pass through this log.
constexpr InterfaceRow kInterfaces[] = {
    {"api/order/create", 0, "创建订单"},
    {"api/heartbeat/ping", 1, nullptr},
    {"api/user/login/result", kKindLoginResult, "登录结果上报"},
    {"api/user/login/start", 3, "登录开始上报"},
    {"api/user/login/step", kKindLoginStep, "登录步骤上报"},
    {"api/user/login/time", kKindLoginTime, "登录耗时上报"},
    {"api/order/query", 6, "订单查询"},
    {"api/conn/identifier", 13, "获取连接标识"},
    {"api/conn/identifier/refresh", 15, "刷新连接标识"},
    {"api/heartbeat/online", 16, "在线心跳"},
    {"api/defence/report", 17, "防护结果上报"},
    {"api/defence/event", 18, "防护事件上报"},
    {"api/order/pay/notify", 19, "支付结果通知"},
    {"api/user/logout/report", 20, "退出登录上报"},
    {"api/defence/config", 21, "防护配置获取"},
};

// Outcomes and errors of the client's login, connection and defence steps.
constexpr std::pair<int, const char*> kResultTexts[] = {
    {-1, "未知错误"},
    {0, "成功"},
    {1, "用户名或密码错误"},
    {2, "账号不存在"},
    {3, "账号已被冻结"},
    {4, "验证码错误"},
    {5, "验证码已过期"},
    {6, "手机号格式错误"},
    {7, "登录过于频繁，请稍后再试"},
    {8, "会员已过期"},
    {9, "设备数量超出限制"},
    {10, "账号在其他设备登录"},
    {11, "令牌无效"},
    {12, "令牌已过期"},
    {13, "签名校验失败"},
    {14, "请求参数错误"},
    {15, "客户端版本过低"},
    {16, "服务维护中"},
    {17, "渠道不匹配"},
    {18, "网络连接超时"},
    {100, "开始连接服务器"},
    {101, "获取线路列表成功"},
    {102, "获取线路列表失败"},
    {103, "选择线路成功"},
    {104, "选择线路失败"},
    {105, "建立加速连接"},
    {106, "加速连接成功"},
    {107, "加速连接失败"},
    {108, "连接被服务器断开"},
    {109, "认证服务器无响应"},
    {110, "认证失败"},
    {111, "驱动加载成功"},
    {112, "驱动加载失败"},
    {113, "虚拟网卡创建失败"},
    {114, "路由设置失败"},
    {115, "本地端口被占用"},
    {116, "重连成功"},
    {200, "防护模块启动"},
    {201, "防护模块启动失败"},
    {202, "检测到调试器"},
    {203, "检测到内存修改"},
    {204, "检测到模块注入"},
    {205, "检测到虚拟机环境"},
    {206, "检测到代理软件"},
    {207, "检测到冲突软件"},
    {208, "进程校验失败"},
    {209, "文件校验失败"},
    {210, "驱动签名校验失败"},
    {211, "防护规则下载成功"},
    {212, "防护规则下载失败"},
    {213, "防护规则解析失败"},
    {214, "防护心跳超时"},
    {216, "防护进程被结束"},
    {217, "防护配置已更新"},
    {218, "白名单校验通过"},
    {219, "命中黑名单"},
    {220, "游戏进程启动"},
    {221, "游戏进程退出"},
    {222, "未找到游戏进程"},
    {223, "游戏路径无效"},
    {224, "游戏版本不受支持"},
    {225, "游戏更新中"},
    {226, "游戏服务器不可达"},
    {227, "区服选择成功"},
    {228, "区服选择失败"},
    {229, "测速完成"},
    {230, "测速失败"},
    {231, "节点切换成功"},
    {232, "节点切换失败"},
    {234, "丢包率过高"},
    {235, "延迟过高"},
    {236, "智能模式已开启"},
    {237, "智能模式已关闭"},
    {238, "加速时长不足"},
    {239, "免费时长已用完"},
    {240, "加速已暂停"},
    {241, "加速已停止"},
    {400, "请求格式错误"},
    {401, "未授权"},
    {402, "需要付费"},
    {403, "禁止访问"},
    {404, "接口不存在"},
    {405, "请求方法不允许"},
    {406, "请求不可接受"},
    {407, "需要代理认证"},
    {408, "请求超时"},
    {409, "请求冲突"},
    {410, "资源已删除"},
    {411, "缺少内容长度"},
    {412, "前置条件失败"},
    {1001, "订单创建成功"},
    {1002, "订单创建失败"},
    {1003, "订单支付成功"},
    {1004, "订单支付失败"},
    {1005, "订单已取消"},
    {2000, "连接标识获取成功"},
    {2001, "连接标识获取失败"},
    {2002, "连接标识已过期"},
    {2003, "连接标识不匹配"},
    {3000, "心跳正常"},
    {3001, "心跳超时"},
    {3002, "心跳响应异常"},
    {3003, "心跳已停止"},
};

// The steps of the client's login sequence.
constexpr std::pair<int, const char*> kStepNames[] = {
    {1001, "初始化登录"},   {1002, "获取验证码"},   {1003, "提交账号密码"},
    {1004, "校验登录令牌"}, {1005, "拉取用户信息"}, {1006, "登录完成"},
};

// The text after the last "/" of a URL; the whole URL without one.
std::string last_segment(const std::string& url) {
  auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// A null or empty key means the text is already plain.
bool has_key(const char* key) { return key && *key; }

// Peers encipher these texts with the key's terminator counted as a key byte,
// so both lengths include the terminator.
std::string decipher(const std::string& text, const char* key) {
  return sh::decrypt_from_hex(text.c_str(), text.size() + 1, key, std::strlen(key) + 1);
}

// An integer member; missing, null or not a number in range reads as 0.
int int_member(const Json::Value& object, const char* name) {
  const Json::Value& member = object[name];
  // jsoncpp converts null, booleans, integers and in-range numbers here; a string such as "3" is
  // not convertible and reads as 0, and true reads as 1.
  return member.isConvertibleTo(Json::intValue) ? member.asInt() : 0;
}

// The line goes out under fixed function names, the ones readers search for.
void write_info(const char* function, int line, const std::string& text) {
  // Calls log() directly with a name that has no "(" or blank, so qualified_function_name returns
  // it unchanged; the logger's threshold still applies, and a null g_logger drops the line.
  if (FileLogger* logger = g_logger)
    logger->log(static_cast<std::int32_t>(LogLevel::kInfo), __FILE__, function, line, "%s", text.c_str());
}

}  // namespace

// A function-local static, so construction happens once even when first use races between threads.
EventLog& EventLog::Instance() {
  static EventLog instance;
  return instance;
}

void EventLog::Init() { Init(ClientSettings::Instance().GetBaseUrl(0)); }

// Clearing first makes a second Init replace the rows rather than add to them, so URLs built from
// an earlier base stop matching.
void EventLog::Init(const std::string& base_url) {
  interface_names_.clear();
  interface_kinds_.clear();
  result_texts_.clear();
  step_names_.clear();
  for (const auto& row : kInterfaces) {
    const std::string url = base_url + row.path;
    if (row.name) interface_names_[url] = row.name;
    // A row without a name still gets a kind, so its requests are logged with an empty name while
    // its responses are skipped.
    interface_kinds_[url] = row.kind;
  }
  for (const auto& [code, text] : kResultTexts) result_texts_[code] = text;
  for (const auto& [code, text] : kStepNames) step_names_[code] = text;
}

void EventLog::CurlReqEvent(const std::string& url, const std::string& params, const char* key) {
  try {
    // Exact string match: a query string or another base URL means no line at all.
    auto kind = interface_kinds_.find(url);
    if (kind == interface_kinds_.end()) return;
    auto name_it = interface_names_.find(url);
    const std::string name = name_it == interface_names_.end() ? std::string() : name_it->second;
    const std::string segment = last_segment(url);
    const std::string text = has_key(key) ? decipher(params, key) : params;

    std::string description;
    // Only these three kinds get a description; every other known interface shows its parameters
    // alone.
    if (kind->second == kKindLoginResult || kind->second == kKindLoginStep ||
        kind->second == kKindLoginTime) {
      Json::Value json;
      // Unparsable or non-object text leaves the description empty, and the line falls back to the
      // parameters-only form.
      if (settings_helper::parse_json(text, json) && json.isObject()) {
        if (kind->second == kKindLoginTime) {
          const int step = int_member(json, "step");
          auto step_it = step_names_.find(step);
          const std::string step_name =
              step_it == step_names_.end() ? std::to_string(step) : step_it->second;
          description = sh::format_text("%s耗时:%d", step_name.c_str(), int_member(json, "time"));
        } else {
          // A missing member reads as 0, which the result table does list; a code absent from the
          // table leaves the description empty.
          const char* member = kind->second == kKindLoginResult ? "login_result" : "result_ext";
          auto result = result_texts_.find(int_member(json, member));
          if (result != result_texts_.end()) description = result->second;
        }
      }
    }

    // The description, when present, goes between the interface and the parameters; the parameters
    // are shown as deciphered.
    const std::string line =
        description.empty()
            ? sh::format_text("[请求接口(%s):(%s)] 参数:%s", segment.c_str(), name.c_str(), text.c_str())
            : sh::format_text("[请求接口(%s):(%s)] %s，参数:%s", segment.c_str(), name.c_str(),
                              description.c_str(), text.c_str());
    write_info("EventLog::CurlReqEvent", __LINE__, sh::ansi_to_utf8(line));
  } catch (...) {
    // Describing a request must never disturb it.
  }
}

void EventLog::CurlRspEvent(const std::string& url, const std::string& content, const char* key,
                            int result_code) {
  try {
    auto name_it = interface_names_.find(url);
    // Unknown URLs and interfaces without a name write no response line.
    if (name_it == interface_names_.end() || name_it->second.empty()) return;
    // Content starting with "{" is taken as plain JSON even when a key is given; anything else,
    // empty content included, is deciphered.
    const std::string text =
        has_key(key) && (content.empty() || content.front() != '{') ? decipher(content, key) : content;
    std::string line = sh::ansi_to_utf8(sh::format_text("[接口响应(%s):(%s)]curl错误码:%d",
                                                        last_segment(url).c_str(),
                                                        name_it->second.c_str(), result_code));
    // Only a failed transfer appends the content; a successful one logs just the interface and
    // code 0.
    if (result_code != 0) line += sh::ansi_to_utf8("，内容: ") + text;
    write_info("EventLog::CurlRspEvent", __LINE__, line);
  } catch (...) {
  }
}

}  // namespace kx_common
