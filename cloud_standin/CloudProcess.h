#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <json/value.h>

namespace vantu {

// A VantuCloud child process for tests: started on a fixture in a fresh
// temporary folder with "--port 0", on 127.0.0.1, with a journal beside it.
// Stop() (also the destructor) kills it and removes the folder.
//
// Thread rules: one owner thread; Control and Journal may also be called
// from other threads while the process runs.
class CloudProcess {
 public:
  CloudProcess() = default;
  ~CloudProcess();

  CloudProcess(const CloudProcess&) = delete;
  CloudProcess& operator=(const CloudProcess&) = delete;

  // Writes `fixture` and starts `program` (path of VantuCloud); waits up to
  // 30 s for its "PORT <n>" line. False with a reason on failure.
  bool Start(const std::string& program, const Json::Value& fixture, std::string* error);
  // The same with the VantuCloud of this build, in its program folder.
  bool Start(const Json::Value& fixture, std::string* error);
  // The same, serving SOAP over HTTPS with the certificate and key of the
  // two PEM files (the control door stays plain HTTP).
  bool StartTls(const std::string& program, const Json::Value& fixture, const std::string& certificateFile,
                const std::string& keyFile, std::string* error);
  void Stop();

  int port() const { return port_; }
  // The running process, for what it costs (benchmarks read its CPU time).
  pid_t pid() const { return pid_; }
  // "http://127.0.0.1:<port>/Service.asmx", "https://..." after StartTls.
  std::string Endpoint() const;
  // POSTs `body` to /control; true on a 200 answer.
  bool Control(const Json::Value& body) const;
  // The journal lines so far, parsed.
  std::vector<Json::Value> Journal() const;

 private:
  bool Launch(const std::string& program, const Json::Value& fixture, const std::vector<std::string>& tlsArguments,
              std::string* error);

  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

// The fixture at `path` (the sample: cloud_standin/sample-fixture.json) as it
// stands. Null when the file cannot be read.
Json::Value ReadFixture(const std::string& path);

// The fixture at `path` with every list
// of every login made of `pages` pages of `rowsPerPage` rows. Null when the
// file cannot be read.
Json::Value ReadFixtureWithPages(const std::string& path, int pages, int rowsPerPage);

// The same for the sample fixture of this source tree.
Json::Value ReadSampleFixture();
Json::Value ReadSampleFixtureWithPages(int pages, int rowsPerPage);

}  // namespace vantu
