/*
 * Runs VantuCloud as a child process for tests. Launch writes the fixture into a fresh temporary
 * folder, starts the program on "--port 0" with its standard output on a pipe, and waits for the
 * "PORT n" line that names the bound port. Endpoint and Control use that port, and Journal reads
 * the file the child writes in the same folder. Stop kills and reaps the child, then removes both
 * files and the folder. Launch calls Stop first, so one object runs at most one child at a time.
 */
#include "cloud_standin/CloudProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <json/reader.h>

#include "platform/Process.h"
#include "cloud_standin/CloudResponder.h"

namespace vantu {
namespace {

const char kFixtureName[] = "/fixture.json";
const char kJournalName[] = "/journal.jsonl";

// Reads the child's standard output until "PORT <n>\n"; 0 on time-out or end.
int ReadPortLine(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  for (;;) {
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) {
      return text.compare(0, 5, "PORT ") == 0 ? std::atoi(text.c_str() + 5) : 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return 0;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

CloudProcess::~CloudProcess() { Stop(); }

bool CloudProcess::Start(const std::string& program, const Json::Value& fixture, std::string* error) {
  return Launch(program, fixture, {}, error);
}

bool CloudProcess::Start(const Json::Value& fixture, std::string* error) {
  return Start(VANTU_PROGRAM_DIR "/VantuCloud", fixture, error);
}

bool CloudProcess::StartTls(const std::string& program, const Json::Value& fixture,
                            const std::string& certificateFile, const std::string& keyFile, std::string* error) {
  if (!Launch(program, fixture, {"--tls-cert", certificateFile, "--tls-key", keyFile}, error)) return false;
  // tls_ is set after Launch succeeds, because Launch's own call to Stop clears it.
  tls_ = true;
  return true;
}

bool CloudProcess::Launch(const std::string& program, const Json::Value& fixture,
                          const std::vector<std::string>& tlsArguments, std::string* error) {
  Stop();
  const char* tmp = std::getenv("TMPDIR");
  // Uses TMPDIR when it is set and non-empty, else /tmp; mkdtemp replaces the six X's in place.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantu-cloud-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) {
    *error = "mkdtemp failed";
    return false;
  }
  folder_ = pattern;
  const std::string fixturePath = folder_ + kFixtureName;
  const std::string journalPath = folder_ + kJournalName;
  std::ofstream(fixturePath, std::ios::binary) << CompactJson(fixture);

  int out[2];
  // O_CLOEXEC keeps both pipe ends from leaking into other programs; the write end goes to
  // SpawnProcess as the child's standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  SpawnOptions options;
  options.stdoutFd = out[1];
  // "--port 0" lets the child choose a free port, which it reports on its first output line.
  std::vector<std::string> arguments = {program, "--port", "0", "--fixture", fixturePath, "--journal", journalPath};
  arguments.insert(arguments.end(), tlsArguments.begin(), tlsArguments.end());
  pid_ = SpawnProcess(arguments, options);
  // errno is saved at once, before the close below can change it.
  const int spawnError = errno;
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    *error = "cannot start " + program + ": " + std::strerror(spawnError);
    return false;
  }
  port_ = ReadPortLine(out[0], std::chrono::seconds(30));
  ::close(out[0]);
  if (port_ <= 0) {
    *error = program + " printed no PORT line";
    // Stop kills the child and removes the folder, so a failed start leaves nothing running.
    Stop();
    return false;
  }
  return true;
}

void CloudProcess::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    WaitForExit(pid_);
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::remove((folder_ + kFixtureName).c_str());
    std::remove((folder_ + kJournalName).c_str());
    ::rmdir(folder_.c_str());
    folder_.clear();
  }
  port_ = 0;
  tls_ = false;
}

std::string CloudProcess::Endpoint() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/Service.asmx";
}

bool CloudProcess::Control(const Json::Value& body) const {
  const std::string json = CompactJson(body);
  std::ostringstream request;
  // Connection: close makes the server end the connection, which ends the read loop below.
  request << "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
          << "Content-Length: " << json.size() << "\r\nConnection: close\r\n\r\n" << json;
  const std::string bytes = request.str();

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // True only when the answer starts with a 200 status line; a failed connect leaves answer empty,
  // which gives false.
  return answer.compare(0, 12, "HTTP/1.1 200") == 0;
}

std::vector<Json::Value> CloudProcess::Journal() const {
  std::vector<Json::Value> lines;
  // The file is read from the start on each call; lines that do not parse are skipped.
  std::ifstream in(folder_ + kJournalName, std::ios::binary);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (std::string line; std::getline(in, line);) {
    Json::Value value;
    if (reader->parse(line.data(), line.data() + line.size(), &value, nullptr)) lines.push_back(value);
  }
  return lines;
}

Json::Value ReadFixture(const std::string& path) {
  std::ifstream in(path);
  Json::CharReaderBuilder builder;
  Json::Value fixture;
  // A file that cannot be opened or is not valid JSON gives a null value.
  if (!in || !Json::parseFromStream(builder, in, &fixture, nullptr)) return Json::Value();
  return fixture;
}

Json::Value ReadFixtureWithPages(const std::string& path, int pages, int rowsPerPage) {
  Json::Value fixture = ReadFixture(path);
  // A null fixture passes through unchanged, so callers test just once.
  if (fixture.isNull()) return fixture;
  Json::Value list;
  list["pages"] = pages;
  list["rowsPerPage"] = rowsPerPage;
  for (const char* kind : {"rentHouses", "saleHouses", "rentCustomers", "saleCustomers"}) {
    // Only the "*" entry is written. AnswerList uses it for any login without its own entry under
    // "lists". The integer "pages" makes AnswerList generate rows from the row templates.
    fixture["lists"]["*"][kind] = list;
  }
  return fixture;
}

Json::Value ReadSampleFixture() { return ReadFixture(VANTU_SOURCE_DIR "/cloud_standin/sample-fixture.json"); }

Json::Value ReadSampleFixtureWithPages(int pages, int rowsPerPage) {
  return ReadFixtureWithPages(VANTU_SOURCE_DIR "/cloud_standin/sample-fixture.json", pages, rowsPerPage);
}

}  // namespace vantu
