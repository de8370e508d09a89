/*
 * Runs a callable on a pthread, whose stack size can be set as std::thread's cannot, and hands its
 * exception back to the caller.
 */
#include "tests/support/small_stack.h"

#include <exception>
#include <pthread.h>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

struct Job {
    const std::function<void()>* work;
    std::exception_ptr error;
};

void* runJob(void* argument) {
    auto* job = static_cast<Job*>(argument);
    try {
        (*job->work)();
    } catch (...) {
        // Kept for the caller, because an exception that leaves a thread's start function ends the
        // program.
        job->error = std::current_exception();
    }
    return nullptr;
}

} // namespace

void runWithStack(std::size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int result = pthread_attr_setstacksize(&attributes, bytes);
    // May live on this stack, since the thread is joined before the function returns.
    Job job{&work, nullptr};
    pthread_t thread;
    if (result == 0)
        result = pthread_create(&thread, &attributes, runJob, &job);
    pthread_attr_destroy(&attributes);
    if (result != 0)
        throw std::runtime_error("cannot start a thread with a stack of " + std::to_string(bytes) +
                                 " bytes");
    pthread_join(thread, nullptr);
    if (job.error)
        std::rethrow_exception(job.error);
}

} // namespace testsupport
