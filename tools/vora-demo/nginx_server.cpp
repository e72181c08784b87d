/*
 * Runs a private nginx that serves a directory under a URL path on a loopback address, keeping its
 * configuration, pid file, logs and temporary files below a state directory, and reports
 * afterwards which requests it served. Start writes the configuration and calls StartOnce,
 * retrying once a second while the port is in use; StartOnce spawns nginx and counts it as up only
 * when its pid file names the child and the port accepts a connection. TakeRequests reads the
 * access log onward from an offset set at start. parse_loopback_url checks a base URL before it
 * becomes host, port and path.
 */
#include "vora-demo/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "vora-demo/child_process.h"

namespace vora_demo {
namespace fs = std::filesystem;
namespace {

// Reads a whole file as bytes; a file that cannot be opened gives an empty string, which callers
// see as no log text or no pid.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when a single TCP connect to the IPv4 address and port succeeds; the socket is closed at
// once, so nothing is sent.
bool port_answers(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// Turns each %XX that has two hex digits into that byte: a%20b becomes a b, while %zz, or a % too
// near the end, is copied as it stands.
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// nginx's configuration: everything below `state`, nothing from /etc/nginx.
std::string configuration(const fs::path& root, const fs::path& state, const std::string& host, int port,
                          const std::string& url_path) {
  const std::string s = state.native();
  std::ostringstream c;
  // Started by root, nginx would hand its workers to "nobody", who may not be
  // able to read the build tree; this server only ever listens on loopback.
  if (::geteuid() == 0) c << "user root;\n";
  // The access log has four tab-separated fields (status, method, raw URI, body bytes), which
  // TakeRequests splits in that order. Every temporary path sits below state. The exact-match
  // upgrade location wins over the prefix location, so only that file is served as JSON without
  // caching.
  c << "worker_processes 1;\n"
    << "daemon off;\n"
    << "pid " << s << "/nginx.pid;\n"
    << "error_log " << s << "/error.log notice;\n"
    << "events { worker_connections 64; }\n"
    << "http {\n"
    << "  default_type application/octet-stream;\n"
    << "  types { application/xml xml; application/zip zip; }\n"
    << "  log_format demo '$status\\t$request_method\\t$request_uri\\t$body_bytes_sent';\n"
    << "  access_log " << s << "/access.log demo;\n"
    << "  client_body_temp_path " << s << "/tmp/body;\n"
    << "  proxy_temp_path " << s << "/tmp/proxy;\n"
    << "  fastcgi_temp_path " << s << "/tmp/fastcgi;\n"
    << "  uwsgi_temp_path " << s << "/tmp/uwsgi;\n"
    << "  scgi_temp_path " << s << "/tmp/scgi;\n"
    << "  server {\n"
    << "    listen " << host << ":" << port << ";\n"
    << "    server_name _;\n"
    << "    location " << url_path << " {\n"
    << "      alias " << root.native() << "/;\n"
    << "    }\n"
    << "    location = " << url_path << "kq-version/version/upgrade {\n"
    << "      alias " << root.native() << "/kq-version/version/upgrade;\n"
    << "      default_type application/json;\n"
    << "      add_header Cache-Control no-cache;\n"
    << "    }\n"
    // What an object store answers for a key it does not hold.
    << "    error_page 404 @nosuchkey;\n"
    << "    location @nosuchkey {\n"
    << "      default_type application/xml;\n"
    << "      return 404 '<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n<Error><Code>NoSuchKey</Code>"
       "<Message>The specified key does not exist.</Message></Error>\\n';\n"
    << "    }\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

}  // namespace

NginxServer::~NginxServer() { Stop(); }

// Tries each non-empty PATH entry in order, then /usr/sbin and /sbin, and returns the first nginx
// this process may execute, or an empty path.
fs::path NginxServer::FindProgram() {
  std::vector<fs::path> candidates;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');)
      if (!dir.empty()) candidates.push_back(fs::path(dir) / "nginx");
  }
  candidates.push_back("/usr/sbin/nginx");
  candidates.push_back("/sbin/nginx");
  for (const auto& candidate : candidates)
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  return {};
}

bool NginxServer::Start(const fs::path& root, const fs::path& state_dir, const std::string& host, int port,
                        const std::string& url_path, int busy_wait_seconds, std::string& error) {
  error.clear();
  // A running server is kept as it is, even when the arguments now differ.
  if (running()) return true;
  const fs::path program = FindProgram();
  if (program.empty()) {
    error = "nginx is not installed (scripts/install-deps installs it)";
    return false;
  }
  state_dir_ = fs::absolute(state_dir);
  host_ = host;
  port_ = port;
  std::error_code ec;
  fs::create_directories(state_dir_ / "tmp", ec);
  {
    std::ofstream conf(state_dir_ / "nginx.conf", std::ios::trunc);
    conf << configuration(fs::absolute(root), state_dir_, host, port, url_path);
    if (!conf) {
      error = "cannot write " + (state_dir_ / "nginx.conf").native();
      return false;
    }
  }
  // Only a start that failed because the address was in use is retried; any other failure returns
  // at once with StartOnce's error.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(busy_wait_seconds);
  for (bool announced = false;;) {
    bool busy = false;
    if (StartOnce(program, error, busy)) return true;
    if (!busy || std::chrono::steady_clock::now() >= deadline) return false;
    if (!announced) {
      announced = true;
      std::fprintf(stderr, "port %d is in use; waiting up to %d s for it to become free\n", port, busy_wait_seconds);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

bool NginxServer::StartOnce(const fs::path& program, std::string& error, bool& port_busy) {
  port_busy = false;
  std::error_code ec;
  // Removing the old pid file and error log keeps a previous run's pid or messages from being read
  // as this start's.
  fs::remove(state_dir_ / "nginx.pid", ec);
  fs::remove(error_log(), ec);
  // -e sends startup errors into the state directory too, even those from before the configuration
  // is read.
  const std::vector<std::string> argv = {program.native(), "-p", state_dir_.native() + "/", "-c",
                                         (state_dir_ / "nginx.conf").native(), "-e", error_log().native()};
  pid_ = spawn_program(argv, environment_with({}), {}, state_dir_ / "nginx.out");
  if (pid_ <= 0) {
    pid_ = -1;
    error = "cannot start " + program.native();
    return false;
  }
  // nginx writes its pid file only once it holds the port.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A child that exits before it is ready has failed; its error log and captured output become
    // the error text and decide whether the port was busy.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string log = read_text(error_log()) + read_text(state_dir_ / "nginx.out");
      port_busy = log.find("Address already in use") != std::string::npos;
      error = "nginx did not start: " + log;
      return false;
    }
    // Ready means the pid file names this child and the port answers. The access log's current
    // size becomes the offset, so requests logged earlier are never returned.
    if (std::atoi(read_text(state_dir_ / "nginx.pid").c_str()) == pid_ && port_answers(host_, port_)) {
      log_offset_ = fs::exists(access_log(), ec) ? fs::file_size(access_log(), ec) : 0;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop();
  error = "nginx did not answer on " + host_ + ":" + std::to_string(port_) + " within 15 s";
  return false;
}

void NginxServer::Stop() {
  // Nothing is started or it was already stopped, so a second call, as from the destructor,
  // returns here.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGQUIT);  // graceful: finish the requests in flight
  // If the five-second wait yields -1, the whole group gets SIGKILL and the master is reaped.
  if (wait_for_exit(pid_, std::chrono::seconds(5)) == -1) {
    ::kill(-pid_, SIGKILL);  // its own process group: master and worker
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

// Returns only requests logged since the previous call or the start. The offset grows by each
// complete line plus its newline, and a last line without a newline is left for next time.
std::vector<ServedRequest> NginxServer::TakeRequests() {
  std::vector<ServedRequest> requests;
  std::ifstream in(access_log(), std::ios::binary);
  if (!in) return requests;
  in.seekg(static_cast<std::streamoff>(log_offset_));
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line still being written
    log_offset_ += line.size() + 1;
    std::stringstream fields(line);
    std::string status, method, uri, bytes;
    if (!std::getline(fields, status, '\t') || !std::getline(fields, method, '\t') ||
        !std::getline(fields, uri, '\t') || !std::getline(fields, bytes, '\t'))
      continue;
    ServedRequest request;
    request.status = std::atoi(status.c_str());
    request.method = method;
    std::size_t question = uri.find('?');
    request.path = percent_decoded(uri.substr(0, question));
    if (question != std::string::npos) request.query = uri.substr(question + 1);
    request.bytes = std::strtoull(bytes.c_str(), nullptr, 10);
    requests.push_back(std::move(request));
  }
  return requests;
}

bool parse_loopback_url(const std::string& url, std::string& host, int& port, std::string& path) {
  static const std::string kScheme = "http://";
  if (url.rfind(kScheme, 0) != 0) return false;
  std::size_t slash = url.find('/', kScheme.size());
  std::string authority = url.substr(kScheme.size(), slash == std::string::npos ? std::string::npos
                                                                                : slash - kScheme.size());
  path = slash == std::string::npos ? "/" : url.substr(slash);
  if (path.back() != '/') path += '/';
  // The path goes verbatim into nginx's location and alias lines, so nginx syntax characters and
  // query, fragment or parameter marks cause the URL to be rejected.
  if (path.find_first_of("?#;{} '\"\\") != std::string::npos) return false;
  std::size_t colon = authority.rfind(':');
  host = authority.substr(0, colon);
  // Without a colon the port is 80; with one, the digits must fill the rest and lie in 1 to 65535.
  port = 80;
  if (colon != std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || port < 1 || port > 65535) return false;
  }
  if (host == "localhost") host = "127.0.0.1";
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace vora_demo
