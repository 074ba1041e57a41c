/*
 * Runs the real Shell over an in-memory backend, so that tests can drive it and look at what it
 * did. The Backend record is shared: the shell reaches it through Forwarder, the test through
 * FakeShell, and its mutex guards what both threads touch. start() puts the shell on a thread of
 * its own. Page messages, close requests and tray choices go through the UI executor, whose
 * wake-up ends the wait in run_loop, and command answers return through futures. stop(), wait() or
 * the destructor joins the thread.
 */
#include "shell/fake/fake_shell.h"

namespace korvane::shell::fake {

// A spec without a position starts at 0,0: a size of 800 by 600 then gives the geometry 0, 0, 800,
// 600.
FakeWindow::FakeWindow(WindowSpec spec, BackendEvents* events, std::shared_ptr<UiExecutor> ui)
    : spec_(std::move(spec)), events_(events), ui_(std::move(ui)) {
  visible_ = spec_.visible;
  geometry_ = {spec_.position ? spec_.position->x : 0, spec_.position ? spec_.position->y : 0, spec_.size.width,
               spec_.size.height};
}

// Answers a copy made under the lock, so the test can read it while the UI thread goes on adding
// scripts.
std::vector<std::string> FakeWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool FakeWindow::ignores_cursor() const {
  std::lock_guard lock(mutex_);
  return ignores_cursor_;
}

// Arms a failure for one operation, named by the text its method passes to enter(), such as
// "hide". It strikes on each call until heal() removes it; arming the same name again replaces the
// message.
void FakeWindow::fail(const std::string& operation, const std::string& message) {
  std::lock_guard lock(mutex_);
  failures_[operation] = message;
}

void FakeWindow::heal(const std::string& operation) {
  std::lock_guard lock(mutex_);
  failures_.erase(operation);
}

bool FakeWindow::touched_off_ui_thread() const {
  std::lock_guard lock(mutex_);
  return off_thread_;
}

// A window that reloads by itself only counts one more load and never shows as ended. Any other
// stays ended until load_page().
void FakeWindow::end_page() {
  std::lock_guard lock(mutex_);
  if (spec_.reload_when_page_ends)
    ++page_loads_;
  else
    page_ended_ = true;
}

void FakeWindow::load_page() {
  std::lock_guard lock(mutex_);
  page_ended_ = false;
  ++page_loads_;
}

int FakeWindow::page_loads() const {
  std::lock_guard lock(mutex_);
  return page_loads_;
}

bool FakeWindow::page_ended() const {
  std::lock_guard lock(mutex_);
  return page_ended_;
}

bool FakeWindow::alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

// The gate each backend operation passes first. It notes a call from the wrong thread, which stays
// noted for good, and then answers an armed failure. Callers leave through TRY before they change
// anything, so a failed operation keeps the old state. The lock ends with this call, and callers
// take it again for their own change.
Result<void> FakeWindow::enter(const char* operation) {
  std::lock_guard lock(mutex_);
  if (!ui_->on_ui_thread()) off_thread_ = true;
  auto failure = failures_.find(operation);
  // Qualified because the member fail(), which arms failures, hides the free function.
  if (failure != failures_.end()) return korvane::fail(failure->second);
  return success();
}

Result<void> FakeWindow::show() {
  TRY(enter("show"));
  std::lock_guard lock(mutex_);
  visible_ = true;
  return success();
}

Result<void> FakeWindow::hide() {
  TRY(enter("hide"));
  std::lock_guard lock(mutex_);
  visible_ = false;
  return success();
}

// Focusing also makes a hidden window visible.
Result<void> FakeWindow::focus() {
  TRY(enter("focus"));
  std::lock_guard lock(mutex_);
  visible_ = true;
  return success();
}

Result<bool> FakeWindow::is_visible() {
  TRY(enter("is_visible"));
  // Takes no lock here, because visible() takes it itself.
  return visible();
}

// The window is marked dead before the event goes out, so a handler that asks sees it gone. The
// lock is released first, since such a handler may call back into this window. The backend's map
// still holds the window afterwards, and a test can go on inspecting it.
Result<void> FakeWindow::destroy() {
  TRY(enter("destroy"));
  {
    std::lock_guard lock(mutex_);
    alive_ = false;
    visible_ = false;
  }
  events_->destroyed(spec_.label);
  return success();
}

Result<void> FakeWindow::run_script(const std::string& script) {
  TRY(enter("run_script"));
  std::lock_guard lock(mutex_);
  scripts_.push_back(script);
  return success();
}

Result<void> FakeWindow::set_ignore_cursor_events(bool ignore) {
  TRY(enter("set_ignore_cursor_events"));
  std::lock_guard lock(mutex_);
  ignores_cursor_ = ignore;
  return success();
}

// The object's own address: never zero and different for each live window, but of no use to a real
// window system.
Result<std::uintptr_t> FakeWindow::native_handle() {
  TRY(enter("native_handle"));
  return reinterpret_cast<std::uintptr_t>(this);
}

Result<Rect> FakeWindow::geometry() {
  TRY(enter("geometry"));
  std::lock_guard lock(mutex_);
  return geometry_;
}

Result<void> FakeWindow::set_geometry(const Rect& rect) {
  TRY(enter("set_geometry"));
  std::lock_guard lock(mutex_);
  geometry_ = rect;
  return success();
}

Result<double> FakeWindow::scale_factor() {
  TRY(enter("scale_factor"));
  return 1.0;
}

std::map<std::string, std::string> FakeTray::labels() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> all;
  for (const auto& item : spec_.items) all[item.id] = item.label;
  return all;
}

void FakeTray::fail_relabel(std::string message) {
  std::lock_guard lock(mutex_);
  relabel_failure_ = std::move(message);
}

// An armed failure comes before the search, so even an unknown id gets that message. It stays
// armed, and label() is not affected by it.
Result<void> FakeTray::set_label(const std::string& id, const std::string& label) {
  std::lock_guard lock(mutex_);
  if (relabel_failure_) return fail(*relabel_failure_);
  for (auto& item : spec_.items)
    if (item.id == id) {
      item.label = label;
      return success();
    }
  return fail("The tray menu has no item " + id);
}

Result<std::string> FakeTray::label(const std::string& id) {
  std::lock_guard lock(mutex_);
  for (const auto& item : spec_.items)
    if (item.id == id) return item.label;
  return fail("The tray menu has no item " + id);
}

// Held by shared pointer from FakeShell, from Forwarder and from queued tasks, so it lives until
// the last of them is gone. events and ui stay empty until attach() fills them.
struct FakeShell::Backend {
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
  bool quit = false;
  BackendEvents* events = nullptr;
  std::shared_ptr<UiExecutor> ui;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::shared_ptr<FakeTray> tray;
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> registrations;
  std::optional<std::string> open_failure;
  std::optional<std::filesystem::path> app_data;
};

namespace {

// What the shell owns; the state lives on with FakeShell for the test to read.
class Forwarder final : public ShellBackend {
 public:
  explicit Forwarder(std::shared_ptr<FakeShell::Backend> state) : s_(std::move(state)) {}

  void attach(BackendEvents& events, std::shared_ptr<UiExecutor> ui) override {
    std::lock_guard lock(s_->mutex);
    s_->events = &events;
    s_->ui = std::move(ui);
  }

  // Each window copies the events pointer and the executor now, so attach() has to come first. A
  // second window with the same label takes over the map entry, and the earlier one lives on only
  // where it is still held.
  Result<std::shared_ptr<WindowBackend>> create_window(const WindowSpec& spec) override {
    std::lock_guard lock(s_->mutex);
    auto window = std::make_shared<FakeWindow>(spec, s_->events, s_->ui);
    s_->windows[spec.label] = window;
    return std::shared_ptr<WindowBackend>(window);
  }

  Result<std::shared_ptr<TrayBackend>> create_tray(const TraySpec& spec) override {
    std::lock_guard lock(s_->mutex);
    s_->tray = std::make_shared<FakeTray>(spec);
    return std::shared_ptr<TrayBackend>(s_->tray);
  }

  Result<void> open_url(const std::string& url) override {
    std::lock_guard lock(s_->mutex);
    // A refused URL is not recorded as opened.
    if (s_->open_failure) return fail(*s_->open_failure);
    s_->opened.push_back(url);
    return success();
  }

  Result<void> register_url_schemes(const std::vector<std::string>& schemes) override {
    std::lock_guard lock(s_->mutex);
    s_->registrations.push_back(schemes);
    return success();
  }

  Result<std::filesystem::path> app_data_dir() override {
    std::lock_guard lock(s_->mutex);
    if (!s_->app_data) return fail("No application data folder");
    return *s_->app_data;
  }

  void run_loop() override {
    std::unique_lock lock(s_->mutex);
    while (!s_->quit) {
      // The flag is set under the same mutex, so a wake-up that arrives before the wait is not
      // lost: the condition is already true and the wait returns at once.
      s_->wake.wait(lock, [this] { return s_->quit || s_->woken; });
      // Cleared before the tasks run. A task posted while they run sets it again and gets another
      // round; clearing it afterwards could wipe out that signal.
      s_->woken = false;
      // Tasks call back into this class, for example to create a window or to quit, and those
      // methods lock the same mutex. Holding it here would deadlock.
      lock.unlock();
      s_->ui->run_pending();
      lock.lock();
    }
  }

  // A loop that is waiting runs the pending tasks once more before it ends.
  void quit() override {
    std::lock_guard lock(s_->mutex);
    s_->quit = true;
    s_->wake.notify_all();
  }

 private:
  std::shared_ptr<FakeShell::Backend> s_;
};

}  // namespace

FakeShell::FakeShell(ShellConfig config, ShellHooks hooks, CommandTable commands, std::vector<std::string> args)
    : backend_(std::make_shared<Backend>()), status_(ended_.get_future().share()) {
  // The backend owns the executor through ui, so a strong pointer here would close a cycle and
  // keep both alive. Once the backend is gone the wake-up does nothing.
  auto ui = std::make_shared<UiExecutor>([state = std::weak_ptr<Backend>(backend_)] {
    if (auto s = state.lock()) {
      std::lock_guard lock(s->mutex);
      s->woken = true;
      s->wake.notify_all();
    }
  });
  shell_ = std::make_unique<Shell>(std::move(config), std::move(hooks), std::move(commands), std::move(args),
                                   std::make_unique<Forwarder>(backend_), std::move(ui));
}

FakeShell::~FakeShell() {
  // Without a started thread nobody would ever set the status, and stop() would wait for ever.
  if (ui_thread_.joinable()) stop();
}

void FakeShell::start() {
  std::promise<void> bound;
  // bound is captured by reference, which works because start() stays in this scope until the
  // thread has set it.
  ui_thread_ = std::thread([this, &bound] {
    // Bound before start() returns, so the test's first call already goes
    // through the queue instead of running on the test's thread.
    shell_->ui().bind_to_current_thread();
    bound.set_value();
    ended_.set_value(shell_->run());
  });
  bound.get_future().wait();
}

int FakeShell::stop() {
  // A wait of zero only asks whether run() has already returned. If so, no exit is requested and
  // the shell's own status is kept.
  if (status_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) shell_->exit(0);
  return wait();
}

// May be called more than once: a shared future gives the same status each time, and the thread is
// joined only while it is joinable.
int FakeShell::wait() {
  int status = status_.get();
  if (ui_thread_.joinable()) ui_thread_.join();
  return status;
}

// Packs the call into the message text a page would send, so it takes the same way in as
// send_message().
std::future<CommandOutcome> FakeShell::call(const std::string& label, const std::string& origin,
                                            const std::string& command, json::Json args) {
  json::Json message = {{"command", command}, {"args", std::move(args)}};
  return send_message(label, origin, json::dump_compact(message));
}

std::future<CommandOutcome> FakeShell::send_message(const std::string& label, const std::string& origin,
                                                    std::string text) {
  // Shared because a std::function must be copyable and a promise is not. The sink must run at
  // most once, since setting a promise twice throws; Reply lets only its first answer through.
  auto answer = std::make_shared<std::promise<CommandOutcome>>();
  auto future = answer->get_future();
  Reply::Sink sink = [answer](bool ok, std::string reply) {
    if (!ok) {
      answer->set_value(fail(std::move(reply)));
      return;
    }
    // The answer crosses as JSON text, as it does to a real page.
    auto value = json::parse_strict(reply);
    answer->set_value(value ? CommandOutcome(std::move(value).value()) : CommandOutcome(fail(value.error())));
  };
  bool queued = shell_->ui().post([state = backend_, label, origin, text = std::move(text), sink]() mutable {
    state->events->page_message(label, origin, std::move(text), sink);
  });
  // With the loop ended the task will not run, so the future is answered here and the test does
  // not hang.
  if (!queued) answer->set_value(fail(kUiStopped));
  return future;
}

// Plays the window system's part: the shell decides and this carries the decision out. An unknown
// or destroyed window asks nothing. Results are dropped, so an armed "destroy" failure simply
// leaves the window alive.
void FakeShell::request_close(const std::string& label) {
  (void)shell_->ui().call([this, label] {
    auto target = window(label);
    if (!target || !target->alive()) return;
    switch (backend_->events->close_requested(label)) {
      case BackendEvents::CloseAction::close:
        (void)target->destroy();
        break;
      case BackendEvents::CloseAction::hide:
        (void)target->hide();
        break;
      case BackendEvents::CloseAction::keep:
        break;
    }
  });
}

void FakeShell::hand_over(std::vector<std::string> args, std::string cwd) {
  (void)shell_->ui().call([state = backend_, args = std::move(args), cwd = std::move(cwd)] {
    state->events->second_launch(args, cwd);
  });
}

void FakeShell::choose_tray_item(const std::string& id) {
  (void)shell_->ui().call([state = backend_, id] {
    // Without a tray or an item handler the choice has no effect.
    if (state->tray && state->tray->spec().on_item) state->tray->spec().on_item(id);
  });
}

// Null for a label never created; a destroyed window is still found, with alive() false.
std::shared_ptr<FakeWindow> FakeShell::window(const std::string& label) const {
  std::lock_guard lock(backend_->mutex);
  auto found = backend_->windows.find(label);
  return found == backend_->windows.end() ? nullptr : found->second;
}

std::shared_ptr<FakeTray> FakeShell::tray() const {
  std::lock_guard lock(backend_->mutex);
  return backend_->tray;
}

std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard lock(backend_->mutex);
  return backend_->opened;
}

std::vector<std::vector<std::string>> FakeShell::scheme_registrations() const {
  std::lock_guard lock(backend_->mutex);
  return backend_->registrations;
}

void FakeShell::fail_open_url(std::string message) {
  std::lock_guard lock(backend_->mutex);
  backend_->open_failure = std::move(message);
}

// Until this is called, app_data_dir() answers a failure.
void FakeShell::set_app_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(backend_->mutex);
  backend_->app_data = std::move(dir);
}

}  // namespace korvane::shell::fake
