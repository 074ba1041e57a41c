#pragma once

// Named commands from pages: one JSON object of camelCase arguments in, one
// JSON value or one error text out. The caller's window and origin come from
// the native side; a page cannot name them.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "json.h"
#include "result.h"

namespace korvane::shell {

class UiExecutor;

struct CommandCall {
  std::string command;
  json::Json args;     // always an object
  std::string window;  // label of the calling window
  std::string origin;  // "scheme://host" of the calling page
};

using CommandOutcome = Result<json::Json>;

// The answer to one call. Copies share one answer; the first completion
// wins and later ones are ignored. It may be completed from any thread: the
// answer is carried to the UI thread, where the page receives it. A call
// whose every copy is dropped unanswered is answered with an error, so no
// page waits for ever.
class Reply {
 public:
  // `deliver` runs on the UI thread with (ok, text): the compact JSON text of
  // the value, or the error text.
  using Sink = std::function<void(bool ok, std::string text)>;

  Reply(std::string command, std::shared_ptr<UiExecutor> ui, Sink deliver);

  void complete(CommandOutcome outcome) const;
  void resolve(json::Json value) const { complete(std::move(value)); }
  void reject(std::string message) const { complete(fail(std::move(message))); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A command answered before its handler returns (it runs on the UI thread
// and must not wait).
using SyncHandler = std::function<CommandOutcome(const CommandCall&)>;
// A command that answers later, typically from a task on another thread.
using DeferredHandler = std::function<void(const CommandCall&, Reply)>;

class CommandTable {
 public:
  // Registering a name twice is a programming fault and throws.
  CommandTable& add(std::string name, SyncHandler handler);
  CommandTable& add_deferred(std::string name, DeferredHandler handler);

  // Runs the command's handler; a name not in the table is answered with
  // "Command <name> not found". A handler that throws answers with its text.
  void dispatch(const CommandCall& call, Reply reply) const;
  bool contains(const std::string& name) const { return handlers_.count(name) > 0; }

 private:
  std::map<std::string, DeferredHandler, std::less<>> handlers_;
};

}  // namespace korvane::shell
