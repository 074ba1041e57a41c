#include "shell/command_table.h"

#include <atomic>
#include <exception>
#include <stdexcept>

#include "shell/ui_executor.h"

namespace korvane::shell {

struct Reply::State {
  std::string command;
  std::shared_ptr<UiExecutor> ui;
  Sink deliver;
  std::atomic<bool> answered{false};

  void send(CommandOutcome outcome) {
    if (answered.exchange(true)) return;
    // Serialise where the answer was made: an answer of many MiB must not
    // hold up the UI thread longer than the hand-over itself.
    bool ok = outcome.ok();
    std::string text = ok ? json::dump_compact(outcome.value()) : std::move(outcome).take_error();
    if (ui->on_ui_thread()) {
      deliver(ok, std::move(text));
      return;
    }
    // When the loop has ended the page is gone too; there is no one to tell.
    (void)ui->post([deliver = deliver, ok, text = std::move(text)]() mutable {
      deliver(ok, std::move(text));
    });
  }

  ~State() {
    if (!answered.load()) send(fail("Command " + command + " ended without an answer"));
  }
};

Reply::Reply(std::string command, std::shared_ptr<UiExecutor> ui, Sink deliver)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->ui = std::move(ui);
  state_->deliver = std::move(deliver);
}

void Reply::complete(CommandOutcome outcome) const { state_->send(std::move(outcome)); }

CommandTable& CommandTable::add(std::string name, SyncHandler handler) {
  return add_deferred(std::move(name), [handler = std::move(handler)](const CommandCall& call, Reply reply) {
    reply.complete(handler(call));
  });
}

CommandTable& CommandTable::add_deferred(std::string name, DeferredHandler handler) {
  if (!handlers_.emplace(name, std::move(handler)).second)
    throw std::logic_error("command registered twice: " + name);
  return *this;
}

void CommandTable::dispatch(const CommandCall& call, Reply reply) const {
  auto found = handlers_.find(call.command);
  if (found == handlers_.end()) {
    reply.reject("Command " + call.command + " not found");
    return;
  }
  try {
    found->second(call, reply);
  } catch (const std::exception& e) {
    reply.reject("Command " + call.command + " failed: " + e.what());
  }
}

}  // namespace korvane::shell
