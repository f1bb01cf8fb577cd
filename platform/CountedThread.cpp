#include "platform/CountedThread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace morvanta::platform {

namespace {

// Every counted thread, by serial. A thread's std::thread lives here, never with its owner, so
// the program's end can join what its owners left detached.
struct Registry {
    struct Entry {
        std::thread thread;
        bool detached = false;
        bool over = false;  // the body and its captures are gone
    };

    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
    std::uint64_t nextSerial = 1;
    std::unordered_map<std::uint64_t, Entry> threads;

    // Detached threads whose body is over; the caller joins them outside the lock.
    std::vector<std::thread> takeFinishedDetached() {
        std::vector<std::thread> finished;
        for (auto entry = threads.begin(); entry != threads.end();) {
            if (entry->second.over && entry->second.detached && entry->second.thread.joinable()) {
                finished.push_back(std::move(entry->second.thread));
                entry = threads.erase(entry);
            } else {
                ++entry;
            }
        }
        return finished;
    }
};

// Never destroyed: a thread left running when the process ends must still find it.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

void joinAll(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace

void CountedThread::start(std::unique_ptr<Body> body) {
    Registry& threads = registry();
    std::vector<std::thread> finished;
    {
        const std::lock_guard lock(threads.mutex);
        finished = threads.takeFinishedDetached();
    }
    joinAll(finished);
    // Created and entered under one hold of the lock, so the thread can mark its end only once
    // its entry exists, and no wait sees it missing. The thread takes the body over; if no
    // thread can be made, the body is still ours and goes outside the lock (its captures may
    // own anything).
    Body* const handed = body.get();
    std::unique_lock lock(threads.mutex);
    const std::uint64_t serial = threads.nextSerial++;
    std::thread thread([serial, handed] {
        {
            std::unique_ptr<Body> owned(handed);
            owned->run();
        }
        Registry& all = registry();
        const std::lock_guard ending(all.mutex);
        all.threads[serial].over = true;
        --all.running;
        all.ended.notify_all();
    });
    (void)body.release();
    ++threads.running;
    id_ = thread.get_id();
    serial_ = serial;
    threads.threads[serial].thread = std::move(thread);
}

CountedThread& CountedThread::operator=(CountedThread&& other) noexcept {
    if (this != &other) {
        if (joinable()) {
            std::terminate();
        }
        serial_ = std::exchange(other.serial_, 0);
        id_ = std::exchange(other.id_, {});
    }
    return *this;
}

CountedThread::~CountedThread() {
    if (joinable()) {
        std::terminate();
    }
}

void CountedThread::join() {
    if (!joinable()) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "join of no thread");
    }
    if (id_ == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur), "join of itself");
    }
    Registry& threads = registry();
    std::thread thread;
    {
        std::unique_lock lock(threads.mutex);
        threads.ended.wait(lock, [&] {
            const auto entry = threads.threads.find(serial_);
            return entry == threads.threads.end() || entry->second.over;
        });
        // Gone from the registry: the program's end has joined it already.
        if (const auto entry = threads.threads.find(serial_); entry != threads.threads.end()) {
            thread = std::move(entry->second.thread);
            threads.threads.erase(entry);
        }
    }
    serial_ = 0;
    id_ = {};
    if (thread.joinable()) {
        thread.join();
    }
}

void CountedThread::detach() {
    if (!joinable()) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "detach of no thread");
    }
    // Joined later, by a start or the program's end: a thread whose body is over may still be
    // tearing down what it held per thread, and a detach must not wait for that.
    Registry& threads = registry();
    {
        const std::lock_guard lock(threads.mutex);
        if (const auto entry = threads.threads.find(serial_); entry != threads.threads.end()) {
            entry->second.detached = true;
        }
    }
    serial_ = 0;
    id_ = {};
}

std::size_t runningCountedThreads() {
    Registry& threads = registry();
    const std::lock_guard lock(threads.mutex);
    return threads.running;
}

bool waitForCountedThreads(std::chrono::steady_clock::duration timeout) {
    Registry& threads = registry();
    std::vector<std::thread> over;
    {
        std::unique_lock lock(threads.mutex);
        if (!threads.ended.wait_for(lock, timeout, [&] { return threads.running == 0; })) {
            return false;
        }
        // Every body is over; what is left of each thread is its own exit. Owners that join
        // later find their thread gone from here and return at once.
        for (auto& [serial, entry] : threads.threads) {
            if (entry.thread.joinable()) {
                over.push_back(std::move(entry.thread));
            }
        }
        threads.threads.clear();
        threads.ended.notify_all();
    }
    joinAll(over);
    return true;
}

}  // namespace morvanta::platform
