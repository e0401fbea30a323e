/*
 * Turns each input line of window mode into either a window request or a headless one. RunLine
 * parses the line as JSON and sends "eval", "snapshot" and "close" objects to the BrowserWindow;
 * every other line goes unchanged to the ScriptSession. Eval and snapshot start an asynchronous
 * call on the window, spin the main event thread through WaitFor until the callback fires or the
 * window closes, and then print one JSON answer line.
 */
#include "runner/window/WindowSession.h"

#include <json/reader.h>

#include <memory>

#include "runner/JsonText.h"

namespace vantu {

WindowSession::WindowSession(EventThread& main, ScriptSession& script, BrowserWindow& window, Printer print)
    : main_(main), script_(script), window_(window), print_(std::move(print)) {}

void WindowSession::RunLine(const std::string& line) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value request;
  // A line that is not JSON, or JSON that is not an object, is not an error here: it falls through
  // to the ScriptSession, which gives the headless runner's answer.
  const bool parsed = reader->parse(line.data(), line.data() + line.size(), &request, nullptr) && request.isObject();
  // The checks run in this order, so an object with both "eval" and "snapshot" runs only the eval.
  if (parsed && request.isMember("eval")) {
    if (!request["eval"].isString()) return print_(JsonLine().Text("error", "\"eval\" must be a script").str());
    return RunEval(request["eval"].asString());
  }
  if (parsed && request.isMember("snapshot")) {
    if (!request["snapshot"].isString() || request["snapshot"].asString().empty()) {
      return print_(JsonLine().Text("error", "\"snapshot\" must be a file path").str());
    }
    return RunSnapshot(request["snapshot"].asString());
  }
  // Any value of "close" counts, not only true.
  if (parsed && request.isMember("close")) {
    print_(JsonLine().Raw("closed", "true").str());
    window_.Close();
    return;
  }
  script_.RunLine(line);
}

void WindowSession::WaitFor(const bool& done) {
  main_.RunUntil([&] { return done || window_.closed(); }, EventThread::Never());
}

void WindowSession::RunEval(const std::string& script) {
  // The answer may come after this line has given up on it (the window
  // closed): it then lands in memory of its own, not on this stack.
  auto answer = std::make_shared<std::pair<bool, std::string>>();
  auto done = std::make_shared<bool>(false);
  window_.Eval(script, [answer, done](bool ok, const std::string& value) {
    *answer = {ok, value};
    *done = true;
  });
  WaitFor(*done);
  JsonLine line;
  line.Text("eval", script);
  // done still false means WaitFor returned because the window closed before the callback ran.
  if (!*done) {
    line.Raw("ok", "false").Text("error", "the window has closed");
  } else if (answer->first) {
    line.Raw("ok", "true").Raw("result", answer->second);
  } else {
    line.Raw("ok", "false").Text("error", answer->second);
  }
  print_(line.str());
}

void WindowSession::RunSnapshot(const std::string& path) {
  auto answer = std::make_shared<std::pair<bool, std::string>>();
  auto done = std::make_shared<bool>(false);
  window_.Snapshot(path, [answer, done](bool ok, const std::string& error) {
    *answer = {ok, error};
    *done = true;
  });
  WaitFor(*done);
  JsonLine line;
  line.Text("snapshot", path);
  if (*done && answer->first) {
    line.Raw("ok", "true");
  } else {
    line.Raw("ok", "false").Text("error", *done ? answer->second : "the window has closed");
  }
  print_(line.str());
}

}  // namespace vantu
