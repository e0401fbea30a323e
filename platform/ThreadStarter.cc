/*
 * Provides the process-wide ThreadStarter, which starts a std::thread and turns the system_error
 * thrown on refusal into false.
 */
#include "platform/ThreadStarter.h"

#include <system_error>
#include <utility>

namespace vantu {

namespace {

class SystemThreadStarter final : public ThreadStarter {
 public:
  bool Start(std::function<void()> body, std::thread* thread) override {
    try {
      *thread = std::thread(std::move(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
};

}  // namespace

ThreadStarter& ThreadStarter::System() {
  static SystemThreadStarter* const starter = new SystemThreadStarter();
  return *starter;
}

}  // namespace vantu
