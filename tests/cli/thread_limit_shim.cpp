// Preloaded into a program under test (LD_PRELOAD): the first HAPLD_THREAD_STARTS calls of
// pthread_create start their thread, every later one fails with EAGAIN, as where a process
// has reached its limit of threads. Without the variable every call goes through.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

long allowed_starts() {
    const char* text = std::getenv("HAPLD_THREAD_STARTS");
    return text ? std::atol(text) : -1;
}

std::atomic<long> calls{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    static const create_function real = reinterpret_cast<create_function>(dlsym(RTLD_NEXT, "pthread_create"));
    static const long allowed = allowed_starts();
    if (!real) return EAGAIN;
    if (allowed >= 0 && calls.fetch_add(1) >= allowed) return EAGAIN;
    return real(thread, attributes, start, argument);
}
