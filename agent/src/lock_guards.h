// Scope holders for the POSIX locks the agent's threads share. `locked` is false when the lock
// could not be taken; the holder then releases nothing.
#pragma once

#include <pthread.h>

class mutex_guard {
public:
    explicit mutex_guard(pthread_mutex_t& m) : mutex_(m), locked(pthread_mutex_lock(&m) == 0) {}
    ~mutex_guard() {
        if (locked) {
            pthread_mutex_unlock(&mutex_);
        }
    }
    mutex_guard(const mutex_guard&) = delete;
    mutex_guard& operator=(const mutex_guard&) = delete;

private:
    pthread_mutex_t& mutex_;

public:
    const bool locked;
};

// Holds a read-write lock for reading (`exclusive` false) or for writing.
class rwlock_guard {
public:
    rwlock_guard(pthread_rwlock_t& l, bool exclusive)
        : lock_(l),
          locked((exclusive ? pthread_rwlock_wrlock(&l) : pthread_rwlock_rdlock(&l)) == 0) {}
    ~rwlock_guard() {
        if (locked) {
            pthread_rwlock_unlock(&lock_);
        }
    }
    rwlock_guard(const rwlock_guard&) = delete;
    rwlock_guard& operator=(const rwlock_guard&) = delete;

private:
    pthread_rwlock_t& lock_;

public:
    const bool locked;
};

struct read_guard : rwlock_guard {
    explicit read_guard(pthread_rwlock_t& l) : rwlock_guard(l, false) {}
};

struct write_guard : rwlock_guard {
    explicit write_guard(pthread_rwlock_t& l) : rwlock_guard(l, true) {}
};
