// The start-up thread on POSIX systems. std::thread cannot set a stack size,
// so this goes through pthread attributes.
#include "platform/linux/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace korvane::platform::posix {

namespace {

struct Start {
  const char* name;
  const std::function<void()>* body;
};

void* thread_main(void* argument) {
  const Start& start = *static_cast<const Start*>(argument);
  // Linux limits thread names to 15 bytes; a longer one is simply not set.
  pthread_setname_np(pthread_self(), start.name);
  (*start.body)();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0) return fail(std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  Start start{name, &body};
  if (rc == 0) rc = pthread_create(&thread, &attributes, thread_main, &start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return fail(std::strerror(rc));
  pthread_join(thread, nullptr);
  return success();
}

}  // namespace korvane::platform::posix
