/*
 * Settles at startup which process is the running instance, and carries a later one's arguments to
 * it. The named mutex decides: whoever creates it opens the hand-over window, and whoever finds it
 * there sends a JSON record to that window and waits for the verdict. The window procedure checks
 * the record and queues it in the Inbox, then posts kDeliver to itself, so the callback runs from
 * the message loop and not inside the sender's call. Nothing is delivered until accept() has
 * supplied that callback.
 */
#include "shell/win32/single_instance.h"

#include <deque>
#include <memory>

#include "json.h"
#include "shell/win32/system_text.h"

namespace korvane::shell::win32 {

// Held on the heap because the window's user data stores its address, which must stay the same
// when the guard is moved.
struct InstanceGuard::Inbox {
  std::deque<Handover> waiting;
  std::function<void(Handover)> receive;
  bool accepting = false;
};

namespace {

constexpr const wchar_t* kSenderClass = L"KorvaneHandoverSender";
constexpr UINT kDeliver = WM_APP + 3;
// The running instance may still be starting: its window appears right
// after its mutex, and it answers once its loop runs.
constexpr int kFindAttempts = 100;
// Milliseconds between attempts: 100 attempts of 50 ms give the running instance about 5 seconds
// to show its window.
constexpr DWORD kFindPause = 50;
constexpr UINT kSendTimeout = 10000;

std::wstring mutex_name(std::string_view identifier) {
  std::wstring name = L"KorvaneDesktop.Instance." + wide(identifier);
  for (wchar_t& c : name)
    if (c == L'\\') c = L'_';  // a backslash would name a kernel namespace
  return name;
}

Result<void> register_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = name;
  // A class stays registered while the process lives, so finding it already there counts as
  // success.
  if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(last_error("RegisterClassExW"));
  return success();
}

struct Handle {
  HANDLE value = nullptr;
  ~Handle() {
    if (value) CloseHandle(value);
  }
};

// The user SID of a process's token, as bytes.
std::optional<std::vector<std::uint8_t>> process_user(HANDLE process) {
  Handle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token.value)) return std::nullopt;
  DWORD size = 0;
  // With no buffer this call fails but fills in the size that the second call needs.
  GetTokenInformation(token.value, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> buffer(size);
  if (!GetTokenInformation(token.value, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return std::nullopt;
  // The SID lies inside buffer, so its bytes are copied out before buffer goes away.
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return std::vector<std::uint8_t>(bytes, bytes + GetLengthSid(sid));
}

// The receiver learns the sender's user from the window passed in wparam, so the sender needs one
// of its own, though only default handling.
Result<HWND> sender_window() {
  TRY(register_class(kSenderClass, DefWindowProcW));
  HWND window = CreateWindowExW(0, kSenderClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) return fail(last_error("CreateWindowExW"));
  return window;
}

Result<void> hand_over(std::string_view identifier, const Handover& mine) {
  const std::string text = handover_text(mine);
  // The receiver refuses texts above the same limit; stopping here gives a clear reason and keeps
  // the length within a DWORD.
  if (text.size() > kMaxHandover) return fail("The arguments are too long to hand to the running instance");
  const std::wstring title = wide(identifier);
  HWND target = nullptr;
  for (int attempt = 0; attempt < kFindAttempts && !target; ++attempt) {
    target = FindWindowExW(HWND_MESSAGE, nullptr, kHandoverClass, title.c_str());
    if (!target) Sleep(kFindPause);
  }
  if (!target) return fail("Another instance holds this program's single-instance name but does not answer");
  if (!same_user_window(target)) return fail("Another user holds this program's single-instance name");

  HWND sender = TRY(sender_window());
  COPYDATASTRUCT data{};
  data.dwData = kHandoverTag;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = const_cast<char*>(text.data());
  DWORD_PTR answer = 0;
  // Sent and not posted, because data points into text, which has to stay alive while the receiver
  // reads it.
  const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                                           reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, kSendTimeout, &answer);
  // Saved before DestroyWindow, which may replace the thread's last error.
  const DWORD error = GetLastError();
  DestroyWindow(sender);
  if (!sent) return fail(call_failed("Handing the arguments to the running instance: SendMessageTimeoutW", error));
  // A nonzero sent only means the message was processed; whether the hand-over was accepted is in
  // answer.
  if (answer != TRUE) return fail("The running instance refused the hand-over");
  return success();
}

}  // namespace

// Answers false whenever a user can't be determined: a window that is gone, a process that can't
// be opened or a token that can't be read. Two unknown users therefore never count as equal.
bool same_user_window(HWND window) {
  DWORD process_id = 0;
  if (!window || !GetWindowThreadProcessId(window, &process_id) || process_id == 0) return false;
  Handle process;
  process.value = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (!process.value) return false;
  auto theirs = process_user(process.value);
  auto ours = process_user(GetCurrentProcess());
  return theirs && ours && *theirs == *ours;
}

std::string handover_text(const Handover& handover) {
  json::Json record = json::Json::object();
  record["args"] = handover.args;
  record["cwd"] = handover.cwd;
  // Arguments come from the system's UTF-16 command line; an unpaired
  // surrogate was already replaced, so the text is valid UTF-8.
  return record.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

// One argument that is not a string rejects the whole record, while an empty args array is
// accepted.
std::optional<Handover> parse_handover(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const json::Json& args = json::member(parsed.value(), "args");
  const json::Json& cwd = json::member(parsed.value(), "cwd");
  if (!args.is_array() || !cwd.is_string()) return std::nullopt;
  Handover handover{{}, cwd.get<std::string>()};
  for (const auto& arg : args) {
    if (!arg.is_string()) return std::nullopt;
    handover.args.push_back(arg.get<std::string>());
  }
  return handover;
}

InstanceGuard::InstanceGuard(HANDLE mutex, HWND window)
    : mutex_(mutex), window_(window), inbox_(std::make_unique<Inbox>()) {
  // Until this is set, the procedure finds a null inbox and answers FALSE to a hand-over.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(inbox_.get()));
}

Result<std::optional<InstanceGuard>> InstanceGuard::claim(std::string_view identifier, const Handover& mine) {
  const std::wstring name = mutex_name(identifier);
  // The mutex is never waited on: that it exists is the claim.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  // CreateMutexW returns a valid handle for a new and for an existing mutex alike; only the last
  // error, read at once, tells them apart.
  const DWORD error = GetLastError();
  if (!mutex) return fail(call_failed("CreateMutexW", error));
  if (error == ERROR_ALREADY_EXISTS) {
    // An open handle here would keep the name taken even after the running instance has ended.
    CloseHandle(mutex);
    TRY(hand_over(identifier, mine));
    return std::optional<InstanceGuard>();
  }
  if (auto registered = register_class(kHandoverClass, procedure); !registered) {
    CloseHandle(mutex);
    return fail(registered.error());
  }
  HWND window = CreateWindowExW(0, kHandoverClass, wide(identifier).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    // The text is built before CloseHandle, which could change the last error.
    const std::string failure = last_error("CreateWindowExW");
    CloseHandle(mutex);
    return fail(failure);
  }
  return std::optional<InstanceGuard>(InstanceGuard(mutex, window));
}

// The window's user data still points at the same Inbox, so it needs no update. The source keeps
// only nulls, which release() skips.
InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : mutex_(other.mutex_), window_(other.window_), inbox_(std::move(other.inbox_)) {
  other.mutex_ = nullptr;
  other.window_ = nullptr;
}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
  if (this != &other) {
    release();
    mutex_ = other.mutex_;
    window_ = other.window_;
    inbox_ = std::move(other.inbox_);
    other.mutex_ = nullptr;
    other.window_ = nullptr;
  }
  return *this;
}

InstanceGuard::~InstanceGuard() { release(); }

// Must run on the thread that created the window, since DestroyWindow works only there. The user
// data is cleared first so that messages sent during destruction find no Inbox, and the nulled
// members make a second call do nothing.
void InstanceGuard::release() {
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  if (mutex_) {
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

void InstanceGuard::accept(std::function<void(Handover)> receive) {
  inbox_->receive = std::move(receive);
  inbox_->accepting = true;
  // One message is enough for any number of waiting hand-overs, because its handler empties the
  // queue.
  if (!inbox_->waiting.empty()) PostMessageW(window_, kDeliver, 0, 0);
}

LRESULT CALLBACK InstanceGuard::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* inbox = reinterpret_cast<Inbox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!inbox || !data || data->dwData != kHandoverTag || data->cbData > kMaxHandover) return FALSE;
    if (!same_user_window(reinterpret_cast<HWND>(wparam))) return FALSE;
    // The sender's data is valid only during this message, so the parsed strings are copies.
    auto handover = parse_handover(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    if (!handover) return FALSE;
    // The sender waits for this answer, and the message may arrive while the
    // UI thread is inside another call; it is delivered from the loop.
    inbox->waiting.push_back(std::move(*handover));
    if (inbox->accepting) PostMessageW(window, kDeliver, 0, 0);
    return TRUE;
  }
  if (message == kDeliver) {
    // Several kDeliver messages may be pending; the first drains the queue and the others find it
    // empty. Each entry leaves the queue before its callback runs, so a callback that dispatches
    // messages can't cause it to be delivered twice.
    while (inbox && inbox->accepting && !inbox->waiting.empty()) {
      Handover next = std::move(inbox->waiting.front());
      inbox->waiting.pop_front();
      if (inbox->receive) inbox->receive(std::move(next));
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace korvane::shell::win32
