#pragma once

// For tests only: two network namespaces joined by a veth pair, and child
// processes that run test code inside one of them. Needs root and the "ip"
// tool; failure() says why the pair could not be made, so that a test can
// skip itself.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Process.h"

namespace vantu {

class TestNetnsPair {
 public:
  // A child process forked into one namespace, with a pipe from it (its
  // output) and a pipe to it (its input; closing it tells it to end).
  class Child {
   public:
    Child(pid_t pid, int fromChild, int toChild)
        : pid_(pid), fromChild_(fromChild), toChild_(toChild) {}
    ~Child() {
      CloseInput();
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait();
      }
      if (fromChild_ >= 0) close(fromChild_);
    }

    // The next line the child wrote, without its newline; empty on end of
    // output or after `timeoutMs` without a full line.
    std::string ReadLine(int timeoutMs = 30000) {
      std::string line;
      char c = 0;
      for (;;) {
        pollfd wait = {fromChild_, POLLIN, 0};
        if (poll(&wait, 1, timeoutMs) <= 0) return std::string();
        if (read(fromChild_, &c, 1) != 1) return std::string();
        if (c == '\n') return line;
        line += c;
      }
    }

    void CloseInput() {
      if (toChild_ >= 0) close(toChild_);
      toChild_ = -1;
    }

    // The child's exit status (-1 when it did not exit normally).
    int Wait() {
      int status = 0;
      pid_t pid = pid_;
      pid_ = -1;
      if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

   private:
    pid_t pid_;
    int fromChild_;
    int toChild_;
  };

  // `addressA` and `addressB` are "a.b.c.d/len" texts for the two ends.
  TestNetnsPair(const std::string& addressA, const std::string& addressB) {
    static std::atomic<int> counter{0};
    std::string stem = "vt" + std::to_string(getpid()) + "n" + std::to_string(counter++);
    names_[0] = stem + "a";
    names_[1] = stem + "b";
    if (geteuid() != 0) {
      failure_ = "not running as root";
      return;
    }
    for (int side = 0; side < 2; ++side) {
      if (!Run({"ip", "netns", "add", names_[side]})) {
        failure_ = "ip netns add failed";
        return;
      }
      created_[side] = true;
    }
    const std::string* addresses[2] = {&addressA, &addressB};
    bool ok = Run({"ip", "link", "add", names_[0], "type", "veth", "peer", "name", names_[1]});
    vethInRoot_ = ok;
    for (int side = 0; ok && side < 2; ++side) {
      ok = Run({"ip", "link", "set", names_[side], "netns", names_[side]});
      if (ok) vethInRoot_ = false;  // a moved end goes with its namespace
      ok = ok && Ip(side, {"addr", "add", *addresses[side], "dev", names_[side]}) &&
           Ip(side, {"link", "set", names_[side], "up"}) && Ip(side, {"link", "set", "lo", "up"});
    }
    if (!ok) failure_ = "veth set-up failed";
  }

  ~TestNetnsPair() {
    // Deleting a namespace removes its end of the veth pair, and the pair.
    if (vethInRoot_) Run({"ip", "link", "del", names_[0]});
    for (int side = 0; side < 2; ++side) {
      if (created_[side]) Run({"ip", "netns", "del", names_[side]});
    }
  }

  TestNetnsPair(const TestNetnsPair&) = delete;
  TestNetnsPair& operator=(const TestNetnsPair&) = delete;

  const std::string& failure() const { return failure_; }
  // The namespace of `side` (0 or 1) and the name of its veth end (the same).
  const std::string& name(int side) const { return names_[side]; }

  // Runs "ip <args>" inside the namespace of `side`.
  bool Ip(int side, std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "-n", names_[side]});
    return Run(args);
  }

  // Forks a child that enters the namespace of `side` and runs
  // body(outputFd, inputFd); the child exits with body's result.
  std::unique_ptr<Child> Fork(int side, const std::function<int(int, int)>& body) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return nullptr;
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      close(in[1]);
      int status = 99;
      std::string path = "/var/run/netns/" + names_[side];
      int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0) status = body(out[1], in[0]);
      _exit(status);
    }
    close(out[1]);
    close(in[0]);
    if (pid < 0) {
      close(out[0]);
      close(in[1]);
      return nullptr;
    }
    return std::make_unique<Child>(pid, out[0], in[1]);
  }

  // Writes `line` and a newline to a child's output descriptor.
  static void WriteLine(int fd, const std::string& line) {
    WriteAll(fd, line + "\n");
  }

  // Blocks until the parent closes the child's input.
  static void WaitForInputEnd(int fd) {
    char c;
    while (read(fd, &c, 1) > 0) {
    }
  }

 private:
  static bool Run(const std::vector<std::string>& args) {
    SpawnOptions options;
    options.searchPath = true;
    return RunProcess(args, options) == 0;
  }

  std::string names_[2];
  bool created_[2] = {false, false};
  bool vethInRoot_ = false;
  std::string failure_;
};

}  // namespace vantu
