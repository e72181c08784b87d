/*
 * Drives the UI thread. Any thread posts into a mutex-guarded deque and bumps an eventfd to wake a
 * blocked poll. On the UI thread, Step drains the backend's input, handles one queued message,
 * else fires due timers, else paints every window and sleeps until the next timer is due or
 * something is posted. Windows register as MessageTarget objects under increasing handles, and
 * timers are a vector scanned linearly. Run, RunUntil, RunPending and RunFor all repeat Step and
 * differ only in when they stop and whether they block; nested loops post the quit message again
 * so the outer loop also sees it.
 */
#include "uikit/message_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kx_common/log/logger.h"
#include "uikit/backend.h"

namespace uikit {

namespace {

using Clock = std::chrono::steady_clock;

// The backend's input goes straight to the window it belongs to.
class LoopEventSink : public EventSink {
 public:
  explicit LoopEventSink(MessageLoop& loop) : loop_(loop) {}
  // Input is handed to the window synchronously through Send rather than queued behind posted
  // messages.
  void DeliverEvent(WindowHandle target, unsigned msg, WPARAM w, LPARAM l) override {
    loop_.Send(target, msg, w, l);
  }
  void InvalidateWindow(WindowHandle target) override {
    if (MessageTarget* t = loop_.Find(target)) t->InvalidateAll();
  }

 private:
  MessageLoop& loop_;
};

}  // namespace

// Heap-allocated and never deleted, so the loop stays usable during static destruction.
MessageLoop& MessageLoop::Instance() {
  static MessageLoop* loop = new MessageLoop();
  return *loop;
}

MessageLoop::MessageLoop() {
  // On failure wake_fd_ stays negative. Post then only queues, and Wait relies on the backend's
  // descriptor or a plain sleep.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) LOG_ERROR("eventfd failed: %d", errno);
}

// The message is queued under the lock and the eventfd is written outside it. Each write adds 1 to
// the counter, and Wait's single read resets it, so many posts cost one wakeup.
bool MessageLoop::Post(WindowHandle target, unsigned msg, WPARAM w, LPARAM l) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({target, msg, w, l});
  }
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing to do on failure.
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof(one));
  }
  return true;
}

// Target 0 is the quit marker: Step treats only kWmQuit addressed to 0 as a quit.
void MessageLoop::PostQuit(int exit_code) { Post(0, kWmQuit, static_cast<WPARAM>(exit_code), 0); }

// The first thread to Register or Step becomes the UI thread and stays it.
void MessageLoop::BindUiThread() {
  if (!ui_thread_bound_) {
    ui_thread_ = std::this_thread::get_id();
    ui_thread_bound_ = true;
  }
}

// Until that binding every thread counts as the UI thread.
bool MessageLoop::IsUiThread() const {
  return !ui_thread_bound_ || ui_thread_ == std::this_thread::get_id();
}

WindowHandle MessageLoop::Register(MessageTarget* target) {
  BindUiThread();
  // Handles start at 1 and only grow, so 0 never names a window.
  const WindowHandle handle = next_handle_++;
  targets_[handle] = target;
  return handle;
}

// Messages already queued for the handle stay queued and are dropped at Send, because Find no
// longer knows the handle.
void MessageLoop::Unregister(WindowHandle handle) {
  targets_.erase(handle);
  KillTimers(handle);
}

MessageTarget* MessageLoop::Find(WindowHandle handle) const {
  auto it = targets_.find(handle);
  return it == targets_.end() ? nullptr : it->second;
}

LRESULT MessageLoop::Send(WindowHandle target, unsigned msg, WPARAM w, LPARAM l) {
  MessageTarget* t = Find(target);
  return t ? t->Receive(msg, w, l) : 0;
}

void MessageLoop::SetTimer(WindowHandle target, unsigned id, unsigned interval_ms) {
  // An interval of 0 becomes 1 ms. An existing timer with the same target and id is restarted from
  // now instead of being added twice.
  const auto interval = std::chrono::milliseconds(std::max(1u, interval_ms));
  for (Timer& t : timers_) {
    if (t.target == target && t.id == id) {
      t.interval = interval;
      t.due = Clock::now() + interval;
      return;
    }
  }
  timers_.push_back({target, id, interval, Clock::now() + interval});
}

void MessageLoop::KillTimer(WindowHandle target, unsigned id) {
  std::erase_if(timers_, [&](const Timer& t) { return t.target == target && t.id == id; });
}

void MessageLoop::KillTimers(WindowHandle target) {
  std::erase_if(timers_, [&](const Timer& t) { return t.target == target; });
}

bool MessageLoop::HasTimer(WindowHandle target, unsigned id) const {
  return std::any_of(timers_.begin(), timers_.end(),
                     [&](const Timer& t) { return t.target == target && t.id == id; });
}

bool MessageLoop::PopMessage(Message& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return false;
  out = queue_.front();
  queue_.pop_front();
  return true;
}

bool MessageLoop::FireDueTimers() {
  const auto now = Clock::now();
  // Due timers are collected and rescheduled first and sent afterwards, so handlers may change
  // timers_ without breaking this loop. Rescheduling counts from now, so missed ticks are not
  // caught up: interval 100 ms, due at 1000, fired at 1250 gives the next due at 1350.
  std::vector<std::pair<WindowHandle, unsigned>> due;
  for (Timer& t : timers_) {
    if (t.due <= now) {
      due.emplace_back(t.target, t.id);
      t.due = now + t.interval;
    }
  }
  for (const auto& [target, id] : due) {
    // A handler may have killed this timer (or others) meanwhile.
    if (HasTimer(target, id)) Send(target, kWmTimer, id, 0);
  }
  return !due.empty();
}

void MessageLoop::PaintAll() {
  // Copy: painting may create or destroy windows (a snapshot never does, but
  // a control's paint is program code).
  std::vector<WindowHandle> handles;
  handles.reserve(targets_.size());
  for (const auto& entry : targets_) handles.push_back(entry.first);
  for (WindowHandle h : handles) {
    if (MessageTarget* t = Find(h)) t->PaintIfNeeded();
  }
  // Flushed once after all windows have painted.
  Backend::Get().Flush();
}

void MessageLoop::Wait(int timeout_ms) {
  Backend& backend = Backend::Get();
  pollfd fds[2];
  int count = 0;
  // The wake descriptor, when present, is always fds[0], which the check after poll relies on.
  if (wake_fd_ >= 0) fds[count++] = {wake_fd_, POLLIN, 0};
  if (backend.EventFd() >= 0) fds[count++] = {backend.EventFd(), POLLIN, 0};
  if (count == 0) {
    // Without descriptors it sleeps for the timeout, or 10 ms when the wait would be endless.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms < 0 ? 10 : timeout_ms));
    return;
  }
  int rc = poll(fds, count, timeout_ms);
  if (rc > 0 && wake_fd_ >= 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t value = 0;
    // Reading resets the eventfd counter, so the next poll blocks again.
    [[maybe_unused]] ssize_t n = read(wake_fd_, &value, sizeof(value));
  }
}

// Per step, all pending input comes first and then at most one message. Timers run only when the
// queue is empty, and painting and waiting only when neither did anything.
bool MessageLoop::Step(bool may_wait, int* quit_code) {
  BindUiThread();
  LoopEventSink sink(*this);
  Backend::Get().DispatchEvents(sink);

  Message m;
  if (PopMessage(m)) {
    if (m.msg == kWmQuit && m.target == 0) {
      *quit_code = static_cast<int>(m.w);
      return false;
    }
    Send(m.target, m.msg, m.w, m.l);
    return true;
  }
  if (FireDueTimers()) return true;

  PaintAll();
  if (!may_wait) return true;

  int timeout_ms = -1;
  // The wait ends at the earliest due timer. The cast truncates, so 1 ms is added to avoid waking
  // just before the due time: 12.7 ms left gives 12, then 13. The result is clamped to 0..60000.
  if (!timers_.empty()) {
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const Timer& a, const Timer& b) { return a.due < b.due; })
                    ->due;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    timeout_ms = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
  }
  {
    // Skips the wait when a message arrived during painting, without a round through poll.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty()) return true;
  }
  Wait(timeout_ms);
  return true;
}

int MessageLoop::Run() {
  int code = 0;
  while (Step(true, &code)) {
  }
  return code;
}

// done is checked before every step, so an already finished condition returns true without
// handling anything.
bool MessageLoop::RunUntil(const std::function<bool()>& done) {
  int code = 0;
  while (!done()) {
    if (!Step(true, &code)) {
      PostQuit(code);
      return false;
    }
  }
  return true;
}

void MessageLoop::RunPending() {
  int code = 0;
  // Bounded: a handler that keeps posting cannot hold the caller forever.
  for (int i = 0; i < 10000; ++i) {
    bool pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending = !queue_.empty();
    }
    const auto now = Clock::now();
    // Only queued messages and due timers count as pending; display input alone does not start a
    // step.
    pending = pending || std::any_of(timers_.begin(), timers_.end(),
                                     [&](const Timer& t) { return t.due <= now; });
    if (!pending) break;
    if (!Step(false, &code)) {
      PostQuit(code);
      break;
    }
  }
  // Paints once more so windows show the state the handled messages left behind.
  PaintAll();
}

void MessageLoop::RunFor(std::chrono::milliseconds duration) {
  const auto end = Clock::now() + duration;
  // Wake at the end even when no timer is due by then.
  constexpr unsigned kDeadlineTimer = 0xFFFFFFFFu;
  // Durations of zero or less become a 1 ms timer.
  SetTimer(0, kDeadlineTimer, static_cast<unsigned>(std::max<long long>(1, duration.count())));
  int code = 0;
  while (Clock::now() < end) {
    if (!Step(true, &code)) {
      PostQuit(code);
      break;
    }
  }
  KillTimer(0, kDeadlineTimer);
}

}  // namespace uikit
