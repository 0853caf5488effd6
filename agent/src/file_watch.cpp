#include "file_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

namespace {

int64_t ns_of(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool file_watch::stat_now(state& out) const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        return false;
    }
    out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

bool file_watch::changed() {
    if (!stat_now(seen_)) {
        seen_settled_ = false;
        return true;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    seen_settled_ =
        ns_of(now) - std::max(ns_of(seen_.mtime), ns_of(seen_.ctime)) >= settle_.count();
    return !(known_ && settled_ && seen_.dev == last_.dev && seen_.ino == last_.ino &&
             seen_.size == last_.size && same_time(seen_.mtime, last_.mtime) &&
             same_time(seen_.ctime, last_.ctime));
}

void file_watch::read() {
    last_ = seen_;
    settled_ = seen_settled_;
    known_ = true;
}
